# SPDX-License-Identifier: BSD-2-Clause-Patent
# The configure step converts each text device path setting with the
# driver's own converter, after its strict check, and compiles the bytes into
# the generated settings: the default image carries those bytes and not the
# converter. It stops with the checker's message when a text is malformed,
# or converts to nothing: the driver's lenient conversion would read a typo
# as a shorter path, a file path or a cut value, and narrow the search to
# the wrong disk without a word. The checker is a small host program built
# here from the converter's sources with the host compiler (the build's
# targets do not exist yet at configure time); no firmware image contains it.
set(CAPSULE_SETTINGS_CHECK_SOURCES
    ${PROJECT_SOURCE_DIR}/Tools/SettingsCheck/DevicePathSettingCheck.cpp
    ${PROJECT_SOURCE_DIR}/Library/FirmwareServices/PoolPrimitives.cpp
    ${PROJECT_SOURCE_DIR}/Library/FirmwareServices/MemoryPrimitives.cpp)
file(GLOB CAPSULE_SETTINGS_CHECK_LIBRARY_SOURCES
     ${PROJECT_SOURCE_DIR}/Library/DevicePath/*.cpp
     ${PROJECT_SOURCE_DIR}/Library/DevicePathText/*.cpp
     ${PROJECT_SOURCE_DIR}/Library/DevicePathCheck/*.cpp)
list(APPEND CAPSULE_SETTINGS_CHECK_SOURCES ${CAPSULE_SETTINGS_CHECK_LIBRARY_SOURCES})
set(CAPSULE_SETTINGS_CHECKER ${PROJECT_BINARY_DIR}/SettingsCheck/device-path-setting-check)
include(${CMAKE_CURRENT_LIST_DIR}/DevicePathConversion.cmake)

# Builds the checker unless it is newer than every source and header it is
# made of. A change to any of them configures again (the bytes compiled in
# are the converter's of the configure step), which rebuilds it.
function(capsule_build_settings_checker Checker)
  file(GLOB_RECURSE Inputs ${PROJECT_SOURCE_DIR}/Library/*.h ${PROJECT_SOURCE_DIR}/Include/Uefi/*.h)
  list(APPEND Inputs ${CAPSULE_SETTINGS_CHECK_SOURCES})
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${Inputs})
  set(Stale FALSE)
  if(NOT EXISTS ${Checker})
    set(Stale TRUE)
  else()
    foreach(Input ${Inputs})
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

# The configure step's handling of one text setting Name of value Text: in
# OutBytes the initializer of its bytes, empty for an empty (unset) text.
# Prints the text with its bytes, or that it is empty (not with QUIET), warns about a media node
# in the storage path, and stops the configure step on a text that is not
# sound. With RUNTIME_CONVERTER the image converts the text itself: a
# cross-compiling configure step, which cannot run the checker, then goes on
# without the check.
function(capsule_device_path_setting Name Text OutBytes)
  cmake_parse_arguments(SETTING "QUIET;RUNTIME_CONVERTER" "" "" ${ARGN})
  set(${OutBytes} "" PARENT_SCOPE)
  if(Text STREQUAL "")
    # Said as well, so that the configure output shows every setting the image takes.
    if(NOT SETTING_QUIET)
      if(Name STREQUAL "StorageDevicePathText")
        message(STATUS "${Name} is empty: any GPT EFI system partition")
      else()
        message(STATUS "${Name} is empty: every controller is connected")
      endif()
    endif()
    return()
  endif()
  if(CMAKE_CROSSCOMPILING)
    if(SETTING_RUNTIME_CONVERTER)
      message(WARNING "Cross-compiling: ${Name} is not checked")
      return()
    endif()
    message(FATAL_ERROR "Cross-compiling: the configure step cannot run its converter on ${Name}; configure "
                        "with the build machine's own compiler, or with -DCapsuleStorageRuntimeConverter=ON "
                        "for an image that converts the text itself")
  endif()
  capsule_build_settings_checker(${CAPSULE_SETTINGS_CHECKER})
  capsule_convert_device_path_text(${CAPSULE_SETTINGS_CHECKER} "${Text}" Hex Media Problem)
  if(NOT Problem STREQUAL "")
    message(FATAL_ERROR "${Name} \"${Text}\" is not a sound text device path: ${Problem}")
  endif()
  if(NOT SETTING_QUIET)
    message(STATUS "${Name} \"${Text}\" converts to ${Hex}")
    # A partition's device path ends in its own media node, and the driver
    # takes a partition only when its path begins with the whole setting: a
    # media node in the setting leaves one partition that can match.
    if(Name STREQUAL "StorageDevicePathText" AND NOT Media STREQUAL "")
      message(WARNING "StorageDevicePathText \"${Text}\" holds the media node ${Media}: only the one "
                      "partition it names can match, and the search fails once that partition is gone or "
                      "renumbered. End the path at the disk's controller to accept any system partition on it.")
    endif()
  endif()
  capsule_device_path_initializer(${Hex} Initializer)
  set(${OutBytes} "${Initializer}" PARENT_SCOPE)
endfunction()
