# SPDX-License-Identifier: BSD-2-Clause-Patent
# cmake -DCHECKER=... -DTEXTS=FILE -DOUTPUT=FILE -P EmitConfiguredBytes.cmake
# Runs the configure step's conversion on each text of TEXTS (one a line)
# with the functions that write the generated settings, and writes what it
# gives for each as a C++ initializer row: {u"TEXT", "PROBLEM", BYTES}, the
# problem empty and the bytes as compiled into the settings when the text is
# taken, the checker's line and no bytes when the configure step refuses it.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/DevicePathConversion.cmake)

file(STRINGS ${TEXTS} Texts)
set(Rows "// Generated from the sample texts by EmitConfiguredBytes.cmake.\n")
foreach(Text IN LISTS Texts)
  capsule_text_setting(Setting "${Text}" Literal)
  capsule_convert_device_path_text(${CHECKER} "${Text}" Hex Media Problem)
  if(Problem STREQUAL "")
    capsule_device_path_initializer(${Hex} Bytes)
  else()
    set(Bytes "{}")
    string(REPLACE "\\" "\\\\" Problem "${Problem}")
    string(REPLACE "\"" "\\\"" Problem "${Problem}")
  endif()
  string(APPEND Rows "{${Literal}, \"${Problem}\", ${Bytes}},\n")
endforeach()
file(WRITE ${OUTPUT} "${Rows}")
