# SPDX-License-Identifier: BSD-2-Clause-Patent
# Turns the settings into CapsuleStorageSettings.cpp: a text setting becomes
# a u"..." literal (an empty one a null pointer) and, unless the image
# carries the runtime converter, the bytes the configure step converted it
# to (CheckDevicePathSettings.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/CheckDevicePathSettings.cmake)

# CMake reads any word it does not know as TRUE ("banana" included), so a
# boolean setting takes only the words CMake defines, in any case.
function(capsule_boolean_setting Name)
  string(TOUPPER "${${Name}}" Word)
  if(NOT Word MATCHES "^(ON|OFF|TRUE|FALSE|YES|NO|Y|N|1|0)$")
    message(FATAL_ERROR "${Name} is \"${${Name}}\"; it takes a boolean: ON, OFF, TRUE, FALSE, YES, NO, Y, N, 1 or 0")
  endif()
  message(STATUS "${Name} ${${Name}}")
endfunction()

# capsule_write_settings(<file> STORAGE <text> CONNECT <text> [RECURSIVE] [RUNTIME_CONVERTER] [QUIET])
# Writes the settings source of one image: the two texts (empty: unset),
# ConnectRecursively, and either the texts' bytes, converted and checked
# now, or (RUNTIME_CONVERTER) the converter that the image runs on the texts
# at start. QUIET: no line per text (the harness's own images).
function(capsule_write_settings File)
  # PARSE_ARGV: the texts as given; an expansion of ${ARGN} would read a
  # backslash at the end of a text as the escape of the list separator after it.
  cmake_parse_arguments(PARSE_ARGV 1 SETTINGS "RECURSIVE;RUNTIME_CONVERTER;QUIET" "STORAGE;CONNECT" "")
  set(Options)
  if(SETTINGS_QUIET)
    list(APPEND Options QUIET)
  endif()
  if(SETTINGS_RUNTIME_CONVERTER)
    list(APPEND Options RUNTIME_CONVERTER)
  endif()
  set(DEVICE_PATH_BYTES_ARRAYS "")
  foreach(Setting STORAGE CONNECT)
    if(Setting STREQUAL "STORAGE")
      set(Name StorageDevicePathText)
      set(Array mStorageDevicePath)
    else()
      set(Name ConnectDevicePathText)
      set(Array mConnectDevicePath)
    endif()
    capsule_text_setting(${Name} "${SETTINGS_${Setting}}" ${Setting}_TEXT_VALUE)
    # Checked and converted in both builds; compiled in only without the runtime converter.
    capsule_device_path_setting(${Name} "${SETTINGS_${Setting}}" Bytes ${Options})
    if(Bytes STREQUAL "" OR SETTINGS_RUNTIME_CONVERTER)
      set(${Setting}_BYTES_VALUE "nullptr")
    else()
      string(APPEND DEVICE_PATH_BYTES_ARRAYS "static const UINT8 ${Array}[] = ${Bytes};\n")
      set(${Setting}_BYTES_VALUE "${Array}")
    endif()
  endforeach()
  set(STORAGE_DEVICE_PATH_TEXT_VALUE ${STORAGE_TEXT_VALUE})
  set(CONNECT_DEVICE_PATH_TEXT_VALUE ${CONNECT_TEXT_VALUE})
  set(STORAGE_DEVICE_PATH_BYTES_VALUE ${STORAGE_BYTES_VALUE})
  set(CONNECT_DEVICE_PATH_BYTES_VALUE ${CONNECT_BYTES_VALUE})
  if(SETTINGS_RECURSIVE)
    set(CONNECT_RECURSIVELY_VALUE "TRUE")
  else()
    set(CONNECT_RECURSIVELY_VALUE "FALSE")
  endif()
  if(SETTINGS_RUNTIME_CONVERTER)
    set(SETTING_TEXT_CONVERTER_VALUE "ConvertTextToDevicePath")
  else()
    set(SETTING_TEXT_CONVERTER_VALUE "nullptr")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/CapsuleStorage/Settings.cpp.in ${File} @ONLY)
endfunction()

capsule_boolean_setting(ConnectRecursively)
capsule_boolean_setting(CapsuleStorageRuntimeConverter)
set(CAPSULE_SETTINGS_OPTIONS)
if(ConnectRecursively)
  list(APPEND CAPSULE_SETTINGS_OPTIONS RECURSIVE)
endif()
if(CapsuleStorageRuntimeConverter)
  list(APPEND CAPSULE_SETTINGS_OPTIONS RUNTIME_CONVERTER)
endif()
capsule_write_settings(${PROJECT_BINARY_DIR}/Generated/CapsuleStorageSettings.cpp
                       STORAGE "${StorageDevicePathText}" CONNECT "${ConnectDevicePathText}"
                       ${CAPSULE_SETTINGS_OPTIONS})

# The project version, for the image, the tool and the firmware-volume file;
# the image and its firmware file carry the release text, which marks a
# debug image ("1.1.0+debug": the same version, another build).
set(CAPSULE_STORAGE_RELEASE ${PROJECT_VERSION})
if(CAPSULE_FIRMWARE_DEBUG)
  string(APPEND CAPSULE_STORAGE_RELEASE "+debug")
endif()
configure_file(${PROJECT_SOURCE_DIR}/CapsuleStorage/Version.h.in
               ${PROJECT_BINARY_DIR}/Generated/CapsuleStorageVersion.h @ONLY)
