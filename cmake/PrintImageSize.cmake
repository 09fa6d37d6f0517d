# SPDX-License-Identifier: BSD-2-Clause-Patent
# The build's size line for one image: its bytes, its SizeOfImage, and the release text the image
# carries ("CapsuleStorage 1.1.0") when it carries one: read from the linked
# bytes, so the line also shows that the text survived the link.
file(SIZE ${IMAGE} Size)
get_filename_component(Name ${IMAGE} NAME)
# SizeOfImage, what the loader allocates: 56 bytes into the optional header,
# which starts 24 bytes after the PE signature (its offset at 0x3C).
function(read_uint32 Offset Out)
  file(READ ${IMAGE} Hex OFFSET ${Offset} LIMIT 4 HEX)
  string(REGEX REPLACE "^(..)(..)(..)(..)$" "\\4\\3\\2\\1" Hex "${Hex}")
  math(EXPR Value "0x${Hex}")
  set(${Out} ${Value} PARENT_SCOPE)
endfunction()
read_uint32(60 PeOffset)
math(EXPR SizeOfImageOffset "${PeOffset} + 24 + 56")
read_uint32(${SizeOfImageOffset} SizeOfImage)
math(EXPR SizeOfImageKiB "${SizeOfImage} / 1024")
set(Size "${Size} bytes, SizeOfImage ${SizeOfImage} (${SizeOfImageKiB} KiB)")
file(STRINGS ${IMAGE} Release REGEX "^CapsuleStorage [0-9]+\\.[0-9]+\\.[0-9]+(\\+debug)?$" LIMIT_COUNT 1)
if(Release)
  message(STATUS "${Name}: ${Size}, ${Release}")
else()
  message(STATUS "${Name}: ${Size}")
endif()
