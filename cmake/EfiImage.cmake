# SPDX-License-Identifier: BSD-2-Clause-Patent
# add_efi_image(<name> SUBSYSTEM <efi_runtime_driver|efi_application> ENTRY <symbol>
#               SOURCES <files...> [INCLUDES <dirs...>] [DEFINES <NAME=VALUE...>]
#               [MAX_SIZE_OF_IMAGE <bytes>])
# Compiles the sources for the firmware (PE32+ x64, freestanding, no C or C++
# runtime) with clang and links <name>.efi with lld-link, then prints its size.
# Registers the CTest test PeImage.<name> that checks the image's headers,
# that its code holds no SSE, AVX or x87 instruction, and, with
# MAX_SIZE_OF_IMAGE, that SizeOfImage stays within that bound.
find_program(EFI_CLANG NAMES clang clang-14 REQUIRED)
find_program(EFI_LLD_LINK NAMES lld-link lld-link-14 REQUIRED)
# The image check disassembles the code with it to refuse vector instructions.
find_program(EFI_OBJDUMP NAMES llvm-objdump llvm-objdump-14 REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# -Oz with link-time optimisation: the driver has no hot path, and the image
# stays resident in runtime memory for good (about 13% smaller than -Os alone).
# The debug build trades that for code a debugger can follow, with CodeView
# line and type records in <name>.pdb; the image names the PDB by its file
# name alone (/pdbaltpath), so that no build path goes into it.
# /opt:ref drops what nothing reaches (each function and object is its own
# section), /opt:icf folds identical functions, read-only data shares the
# data section (one section and one page less: the few hundred bytes of
# globals leave most of the data page free, while the code pages are full;
# the constants are then writable but never executable, and nothing is
# both), /Brepro leaves out the time
# stamp so that the same sources give the same bytes. The map locates the
# entry symbol for the image check.
set(EFI_LINK_FLAGS /nologo /nodefaultlib /opt:ref /opt:icf /merge:.rdata=.data /Brepro)

# -mgeneral-regs-only: no SSE, AVX or x87 code. Not every firmware enables
# the vector unit before it starts images (U-Boot starts them with CR4.OSFXSR
# clear, where any SSE instruction faults), and the compiler would otherwise
# zero and copy small buffers through XMM registers. -fno-jump-tables: a
# switch's jump table would sit inside .text as data, which the image
# check's disassembly cannot tell from code (compares are as small here).
set(EFI_COMMON_FLAGS
    -target x86_64-unknown-windows -ffreestanding -nostdlibinc -fno-stack-protector -mno-red-zone
    -mgeneral-regs-only -mno-stack-arg-probe -fshort-wchar -fno-unwind-tables -fno-asynchronous-unwind-tables
    -fno-jump-tables -ffunction-sections -fdata-sections -Wall -Wextra -Werror)
if(CAPSULE_FIRMWARE_DEBUG)
  list(APPEND EFI_COMMON_FLAGS -Og -g -gcodeview)
  list(APPEND EFI_LINK_FLAGS /debug /pdbaltpath:%_PDB%)
else()
  list(APPEND EFI_COMMON_FLAGS -Oz -flto)
endif()
set(EFI_CXX_FLAGS -std=c++17 -fno-exceptions -fno-rtti -fno-threadsafe-statics)
set(EFI_C_FLAGS -std=c11)

# One compile_commands.json entry (JSON text) for Source compiled to Object by the arguments after them.
function(efi_compile_command_entry Out Source Object)
  set(Arguments)
  set(Separator)
  foreach(Argument ${ARGN})
    string(REPLACE "\\" "\\\\" Argument "${Argument}")
    string(REPLACE "\"" "\\\"" Argument "${Argument}")
    string(APPEND Arguments "${Separator}\"${Argument}\"")
    set(Separator ", ")
  endforeach()
  set(${Out} "  {\"directory\": \"${CMAKE_CURRENT_BINARY_DIR}\", \"file\": \"${Source}\", \"output\": \"${Object}\",\n   \"arguments\": [${Arguments}]}" PARENT_SCOPE)
endfunction()

# CMake writes compile_commands.json for its own targets only. A build step
# adds the firmware objects' entries (written at configure time by
# add_efi_image) after the host ones, each time CMake has rewritten the file,
# so that an editor or clang-tidy sees the driver sources as the firmware
# compiles them too. Called once, after the last image.
function(add_efi_compile_commands)
  get_property(Fragments GLOBAL PROPERTY EFI_COMPILE_COMMAND_FRAGMENTS)
  if(NOT Fragments OR NOT CMAKE_EXPORT_COMPILE_COMMANDS)
    return()
  endif()
  add_custom_target(FirmwareCompileCommands ALL
                    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/MergeCompileCommands.py
                            --database ${PROJECT_BINARY_DIR}/compile_commands.json ${Fragments}
                    COMMENT "Adding the firmware objects to compile_commands.json"
                    VERBATIM)
endfunction()

function(add_efi_image Name)
  cmake_parse_arguments(EFI "" "SUBSYSTEM;ENTRY;MAX_SIZE_OF_IMAGE" "SOURCES;INCLUDES;DEFINES" ${ARGN})
  set(Includes -I${PROJECT_SOURCE_DIR} -I${PROJECT_SOURCE_DIR}/Include -I${PROJECT_BINARY_DIR}/Generated)
  foreach(Dir ${EFI_INCLUDES})
    list(APPEND Includes -I${Dir})
  endforeach()
  foreach(Define ${EFI_DEFINES})
    list(APPEND Includes -D${Define})
  endforeach()
  # Ninja makes an output's folder itself; the Makefile generators do not.
  set(ObjectFolder ${CMAKE_CURRENT_BINARY_DIR}/${Name}.objects)
  file(MAKE_DIRECTORY ${ObjectFolder})
  set(Objects)
  set(CompileCommands)
  set(Separator)
  foreach(Source ${EFI_SOURCES})
    get_filename_component(Absolute ${Source} ABSOLUTE)
    file(RELATIVE_PATH Relative ${PROJECT_SOURCE_DIR} ${Absolute})
    if(Relative MATCHES "^\\.\\.")
      file(RELATIVE_PATH Relative ${PROJECT_BINARY_DIR} ${Absolute})
    endif()
    string(REPLACE "/" "_" ObjectName ${Relative})
    set(Object ${ObjectFolder}/${ObjectName}.obj)
    if(Absolute MATCHES "\\.c$")
      set(LanguageFlags ${EFI_C_FLAGS})
    else()
      set(LanguageFlags ${EFI_CXX_FLAGS})
    endif()
    set(Command ${EFI_CLANG} ${EFI_COMMON_FLAGS} ${LanguageFlags} ${Includes} -c ${Absolute} -o ${Object})
    efi_compile_command_entry(Entry "${Absolute}" "${Object}" ${Command})
    string(APPEND CompileCommands "${Separator}${Entry}")
    set(Separator ",\n")
    add_custom_command(
      OUTPUT ${Object}
      COMMAND ${EFI_CLANG} ${EFI_COMMON_FLAGS} ${LanguageFlags} ${Includes} -MD -MF ${Object}.d -c ${Absolute}
              -o ${Object}
      DEPENDS ${Absolute}
      DEPFILE ${Object}.d
      COMMENT "Compiling ${Relative} for ${Name}.efi"
      VERBATIM)
    list(APPEND Objects ${Object})
  endforeach()
  # The firmware compile commands, for the build's compile_commands.json (see below).
  set(Fragment ${CMAKE_CURRENT_BINARY_DIR}/${Name}.compile_commands.json)
  file(WRITE ${Fragment} "[\n${CompileCommands}\n]\n")
  set_property(GLOBAL APPEND PROPERTY EFI_COMPILE_COMMAND_FRAGMENTS ${Fragment})
  set(Image ${CMAKE_CURRENT_BINARY_DIR}/${Name}.efi)
  set(Map ${CMAKE_CURRENT_BINARY_DIR}/${Name}.map)
  set(PdbOption)
  set(Pdb)
  if(CAPSULE_FIRMWARE_DEBUG)
    set(Pdb ${CMAKE_CURRENT_BINARY_DIR}/${Name}.pdb)
    set(PdbOption /pdb:${Pdb})
  endif()
  add_custom_command(
    OUTPUT ${Image} ${Map} ${Pdb}
    COMMAND ${EFI_LLD_LINK} ${EFI_LINK_FLAGS} /subsystem:${EFI_SUBSYSTEM} /entry:${EFI_ENTRY} /map:${Map}
            ${PdbOption} /out:${Image} ${Objects}
    COMMAND ${CMAKE_COMMAND} -DIMAGE=${Image} -P ${PROJECT_SOURCE_DIR}/cmake/PrintImageSize.cmake
    DEPENDS ${Objects}
    COMMENT "Linking ${Name}.efi"
    VERBATIM)
  add_custom_target(${Name} ALL DEPENDS ${Image})
  set_target_properties(${Name} PROPERTIES EFI_IMAGE ${Image} EFI_PDB "${Pdb}")
  # The bound is the release image's: a debug image is larger and is checked without it.
  set(Bound)
  if(EFI_MAX_SIZE_OF_IMAGE AND NOT CAPSULE_FIRMWARE_DEBUG)
    set(Bound --max-size-of-image ${EFI_MAX_SIZE_OF_IMAGE})
  endif()
  add_test(NAME PeImage.${Name}
           COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/CheckPeImage.py --image ${Image} --map ${Map}
                   --entry ${EFI_ENTRY} --subsystem ${EFI_SUBSYSTEM} --objdump ${EFI_OBJDUMP} ${Bound})
  set_tests_properties(PeImage.${Name} PROPERTIES LABELS "unit;firmware-image")
endfunction()
