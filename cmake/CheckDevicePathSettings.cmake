# SPDX-License-Identifier: BSD-2-Clause-Patent
# The configure step checks the text device path settings with the driver's
# own converter in its strict mode, and stops with the checker's message
# when one is malformed: the driver's lenient run-time conversion would read
# a typo as a shorter path, a file path or a cut value, and narrow the
# search to the wrong disk without a word. The checker is a small host
# program built here from the converter's sources with the host compiler
# (the build's targets do not exist yet at configure time); the firmware
# image does not contain it.
set(CAPSULE_SETTINGS_CHECK_SOURCES
    ${PROJECT_SOURCE_DIR}/Tools/SettingsCheck/DevicePathSettingCheck.cpp
    ${PROJECT_SOURCE_DIR}/Library/FirmwareServices/PoolPrimitives.cpp
    ${PROJECT_SOURCE_DIR}/Library/FirmwareServices/MemoryPrimitives.cpp)
file(GLOB CAPSULE_SETTINGS_CHECK_LIBRARY_SOURCES
     ${PROJECT_SOURCE_DIR}/Library/DevicePath/*.cpp
     ${PROJECT_SOURCE_DIR}/Library/DevicePathText/*.cpp
     ${PROJECT_SOURCE_DIR}/Library/DevicePathCheck/*.cpp)
list(APPEND CAPSULE_SETTINGS_CHECK_SOURCES ${CAPSULE_SETTINGS_CHECK_LIBRARY_SOURCES})

# Builds the checker unless it is newer than every source and header it is made of.
function(capsule_build_settings_checker Checker)
  set(Stale FALSE)
  if(NOT EXISTS ${Checker})
    set(Stale TRUE)
  else()
    file(GLOB_RECURSE Inputs ${PROJECT_SOURCE_DIR}/Library/*.h ${PROJECT_SOURCE_DIR}/Include/Uefi/*.h)
    foreach(Input ${CAPSULE_SETTINGS_CHECK_SOURCES} ${Inputs})
      if(${Input} IS_NEWER_THAN ${Checker})
        set(Stale TRUE)
      endif()
    endforeach()
  endif()
  if(NOT Stale)
    return()
  endif()
  get_filename_component(Folder ${Checker} DIRECTORY)
  file(MAKE_DIRECTORY ${Folder})
  execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} -std=c++17 -fno-exceptions -fno-rtti -I${PROJECT_SOURCE_DIR}
            -I${PROJECT_SOURCE_DIR}/Include ${CAPSULE_SETTINGS_CHECK_SOURCES} -o ${Checker}
    RESULT_VARIABLE Result
    OUTPUT_VARIABLE Output
    ERROR_VARIABLE Output)
  if(NOT Result EQUAL 0)
    message(FATAL_ERROR "Could not build the device path settings check with ${CMAKE_CXX_COMPILER}:\n${Output}")
  endif()
endfunction()

# Checks each text setting that is set; an empty one means "not set".
function(capsule_check_device_path_settings)
  set(Checked)
  foreach(Name ${ARGN})
    if(NOT "${${Name}}" STREQUAL "")
      list(APPEND Checked ${Name})
    endif()
  endforeach()
  if(NOT Checked)
    return()
  endif()
  if(CMAKE_CROSSCOMPILING)
    message(WARNING "Cross-compiling: the device path settings are not checked")
    return()
  endif()
  set(Checker ${PROJECT_BINARY_DIR}/SettingsCheck/device-path-setting-check)
  capsule_build_settings_checker(${Checker})
  foreach(Name ${Checked})
    execute_process(COMMAND ${Checker} "${${Name}}" RESULT_VARIABLE Result OUTPUT_VARIABLE Conversion
                    ERROR_VARIABLE Problem OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
    if(NOT Result EQUAL 0)
      message(FATAL_ERROR "${Name} \"${${Name}}\" is not a sound text device path: ${Problem}")
    endif()
    # First line: the binary path as hex; a second "media NODE" names a media node in it.
    string(REPLACE "\n" ";" Conversion "${Conversion}")
    list(GET Conversion 0 Binary)
    message(STATUS "${Name} \"${${Name}}\" converts to ${Binary}")
    list(LENGTH Conversion Lines)
    if(Name STREQUAL "StorageDevicePathText" AND Lines GREATER 1)
      list(GET Conversion 1 Media)
      string(REGEX REPLACE "^media " "" Media "${Media}")
      # A partition's device path ends in its own media node, and the
      # driver takes a partition only when its path begins with the whole
      # setting: a media node in the setting leaves one partition that can match.
      message(WARNING "StorageDevicePathText \"${${Name}}\" holds the media node ${Media}: only the one "
                      "partition it names can match, and the search fails once that partition is gone or "
                      "renumbered. End the path at the disk's controller to accept any system partition on it.")
    endif()
  endforeach()
endfunction()
