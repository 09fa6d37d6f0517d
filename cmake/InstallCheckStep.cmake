# SPDX-License-Identifier: BSD-2-Clause-Patent
# The first step of `cmake --install` (see InstallBuiltFiles.cmake): every
# built file of the components being installed is there, and the prefix can
# be written; otherwise it stops before a file is copied. Set by the
# caller: CapsuleStorageBuiltFiles, "component|file" each.
set(Missing "")
foreach(Entry ${CapsuleStorageBuiltFiles})
  string(FIND "${Entry}" "|" Bar)
  string(SUBSTRING "${Entry}" 0 ${Bar} Component)
  math(EXPR Start "${Bar} + 1")
  string(SUBSTRING "${Entry}" ${Start} -1 File)
  if(CMAKE_INSTALL_COMPONENT AND NOT CMAKE_INSTALL_COMPONENT STREQUAL Component)
    continue()
  endif()
  if(NOT EXISTS "${File}")
    string(APPEND Missing "\n  ${File}")
  endif()
endforeach()
if(NOT Missing STREQUAL "")
  message(FATAL_ERROR "Nothing installed: the build has not written${Missing}\n"
                      "Build the default target first (cmake --build on the build folder, without --target).")
endif()

# The prefix, or the nearest folder above it that exists, must take a new
# file; a probe file is written there and removed again.
set(Target "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(Folder "${Target}")
while(NOT IS_DIRECTORY "${Folder}")
  get_filename_component(Parent "${Folder}" DIRECTORY)
  if(Parent STREQUAL Folder OR Parent STREQUAL "")
    break()
  endif()
  set(Folder "${Parent}")
endwhile()
set(Probe "${Folder}/.capsule-storage-install-probe")
execute_process(COMMAND ${CMAKE_COMMAND} -E touch "${Probe}" RESULT_VARIABLE Written OUTPUT_QUIET ERROR_QUIET)
if(NOT Written EQUAL 0)
  message(FATAL_ERROR "Nothing installed: ${Folder} cannot be written (for ${Target})")
endif()
file(REMOVE "${Probe}")
