# SPDX-License-Identifier: BSD-2-Clause-Patent
# Files the build writes and `cmake --install` copies. CMake copies them one
# rule at a time, so an install of a build that lacks one (a target not
# built: the manual page after `--target capsule-tool`, the image after a
# build of the tool alone) would stop half way, with the files of the
# earlier rules already in the prefix. The install's first step therefore
# checks that every file it is about to copy is there, and that the prefix
# can be written, before anything is copied; then it stops with a message
# naming what is missing and leaves the prefix as it was.
#
# capsule_install_built_file(FILE <file> DESTINATION <dir> [RENAME <name>] [COMPONENT <component>] [PROGRAM])
# installs one such file and lists it for that check. The install rules of
# built targets (install(TARGETS)) list their files with
# capsule_list_built_file(<component> <file or generator expression>).
# Included first, so that the check is the first install rule of all.
function(capsule_list_built_file Component File)
  set_property(GLOBAL APPEND PROPERTY CAPSULE_INSTALLED_BUILT_FILES "${Component}|${File}")
endfunction()

function(capsule_install_built_file)
  cmake_parse_arguments(BUILT "PROGRAM" "FILE;DESTINATION;RENAME;COMPONENT" "" ${ARGN})
  if(NOT BUILT_COMPONENT)
    set(BUILT_COMPONENT Unspecified)
  endif()
  set(Rename)
  if(BUILT_RENAME)
    set(Rename RENAME ${BUILT_RENAME})
  endif()
  if(BUILT_PROGRAM)
    install(PROGRAMS ${BUILT_FILE} DESTINATION ${BUILT_DESTINATION} ${Rename} COMPONENT ${BUILT_COMPONENT})
  else()
    install(FILES ${BUILT_FILE} DESTINATION ${BUILT_DESTINATION} ${Rename} COMPONENT ${BUILT_COMPONENT})
  endif()
  capsule_list_built_file(${BUILT_COMPONENT} ${BUILT_FILE})
endfunction()

set(CAPSULE_INSTALL_CHECK ${PROJECT_BINARY_DIR}/InstallCheck.cmake)
set(CAPSULE_INSTALL_CHECK_ALL_COMPONENTS)
if(NOT CMAKE_VERSION VERSION_LESS 3.21)
  set(CAPSULE_INSTALL_CHECK_ALL_COMPONENTS ALL_COMPONENTS)
endif()
install(CODE "include(\"${CAPSULE_INSTALL_CHECK}\")" ${CAPSULE_INSTALL_CHECK_ALL_COMPONENTS})

# Called once, after the last install rule: writes the check with the list
# (at generate time, when the targets' file names are known).
function(capsule_write_install_check)
  get_property(Files GLOBAL PROPERTY CAPSULE_INSTALLED_BUILT_FILES)
  set(Listed "")
  foreach(Entry ${Files})
    string(APPEND Listed "  \"${Entry}\"\n")
  endforeach()
  file(GENERATE OUTPUT ${CAPSULE_INSTALL_CHECK} CONTENT "# Generated: the install's first step (cmake/InstallBuiltFiles.cmake).
set(CapsuleStorageBuiltFiles
${Listed})
include(\"${PROJECT_SOURCE_DIR}/cmake/InstallCheckStep.cmake\")
")
endfunction()
