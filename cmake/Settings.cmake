# SPDX-License-Identifier: BSD-2-Clause-Patent
# Turns the three settings into CapsuleStorageSettings.cpp: a text setting
# becomes a u"..." literal, an empty one a null pointer.
function(capsule_text_setting Name Value Out)
  if(Value STREQUAL "")
    set(${Out} "nullptr" PARENT_SCOPE)
  else()
    string(REPLACE "\\" "\\\\" Escaped "${Value}")
    string(REPLACE "\"" "\\\"" Escaped "${Escaped}")
    set(${Out} "u\"${Escaped}\"" PARENT_SCOPE)
  endif()
endfunction()

# CMake reads any word it does not know as TRUE ("banana" included), so the
# boolean setting takes only the words CMake defines, in any case.
string(TOUPPER "${ConnectRecursively}" CONNECT_RECURSIVELY_WORD)
if(NOT CONNECT_RECURSIVELY_WORD MATCHES "^(ON|OFF|TRUE|FALSE|YES|NO|Y|N|1|0)$")
  message(FATAL_ERROR "ConnectRecursively is \"${ConnectRecursively}\"; it takes a boolean: "
                      "ON, OFF, TRUE, FALSE, YES, NO, Y, N, 1 or 0")
endif()
message(STATUS "ConnectRecursively ${ConnectRecursively}")

capsule_text_setting(StorageDevicePathText "${StorageDevicePathText}" STORAGE_DEVICE_PATH_TEXT_VALUE)
capsule_text_setting(ConnectDevicePathText "${ConnectDevicePathText}" CONNECT_DEVICE_PATH_TEXT_VALUE)
if(ConnectRecursively)
  set(CONNECT_RECURSIVELY_VALUE "TRUE")
else()
  set(CONNECT_RECURSIVELY_VALUE "FALSE")
endif()
configure_file(${PROJECT_SOURCE_DIR}/CapsuleStorage/Settings.cpp.in
               ${PROJECT_BINARY_DIR}/Generated/CapsuleStorageSettings.cpp @ONLY)

# The project version, for the image, the tool and the firmware-volume file.
configure_file(${PROJECT_SOURCE_DIR}/CapsuleStorage/Version.h.in
               ${PROJECT_BINARY_DIR}/Generated/CapsuleStorageVersion.h @ONLY)
