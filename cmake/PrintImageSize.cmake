# SPDX-License-Identifier: BSD-2-Clause-Patent
# The build's size line for one image, with the release text the image
# carries ("CapsuleStorage 1.0.0") when it carries one: read from the linked
# bytes, so the line also shows that the text survived the link.
file(SIZE ${IMAGE} Size)
get_filename_component(Name ${IMAGE} NAME)
file(STRINGS ${IMAGE} Release REGEX "^CapsuleStorage [0-9]+\\.[0-9]+\\.[0-9]+$" LIMIT_COUNT 1)
if(Release)
  message(STATUS "${Name}: ${Size} bytes, ${Release}")
else()
  message(STATUS "${Name}: ${Size} bytes")
endif()
