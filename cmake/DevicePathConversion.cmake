# SPDX-License-Identifier: BSD-2-Clause-Patent
# One text device path through the settings checker, and the text and its
# bytes as the C++ the generated settings compile in. Nothing here needs a
# project: a script (cmake -P) may include it too.

# The u"..." literal of a text setting; nullptr for an empty (unset) one.
function(capsule_text_setting Name Value Out)
  if(Value STREQUAL "")
    set(${Out} "nullptr" PARENT_SCOPE)
  else()
    string(REPLACE "\\" "\\\\" Escaped "${Value}")
    string(REPLACE "\"" "\\\"" Escaped "${Escaped}")
    set(${Out} "u\"${Escaped}\"" PARENT_SCOPE)
  endif()
endfunction()

# Runs Checker on Text: OutHex the binary path as hex, OutMedia the text of
# its first media node (empty when it has none), OutProblem empty; or, for a
# text refused or converted to nothing, OutHex empty and OutProblem the
# checker's one line saying why.
function(capsule_convert_device_path_text Checker Text OutHex OutMedia OutProblem)
  execute_process(COMMAND ${Checker} "${Text}" RESULT_VARIABLE Result OUTPUT_VARIABLE Conversion
                  ERROR_VARIABLE Problem OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
  set(Hex "")
  set(Media "")
  if(NOT Result EQUAL 0)
    if(Problem STREQUAL "")
      set(Problem "the check ended with status ${Result}")
    endif()
  else()
    set(Problem "")
    # First line: the binary path as hex; a second "media NODE" names a media node in it.
    string(REPLACE "\n" ";" Conversion "${Conversion}")
    list(GET Conversion 0 Hex)
    list(LENGTH Conversion Lines)
    if(Lines GREATER 1)
      list(GET Conversion 1 Media)
      string(REGEX REPLACE "^media " "" Media "${Media}")
    endif()
  endif()
  set(${OutHex} "${Hex}" PARENT_SCOPE)
  set(${OutMedia} "${Media}" PARENT_SCOPE)
  set(${OutProblem} "${Problem}" PARENT_SCOPE)
endfunction()

# The C++ initializer of the bytes Hex gives: "{0x02, 0x01, ...}".
function(capsule_device_path_initializer Hex Out)
  string(REGEX REPLACE "(..)" "0x\\1, " Bytes "${Hex}")
  string(REGEX REPLACE ", $" "" Bytes "${Bytes}")
  set(${Out} "{${Bytes}}" PARENT_SCOPE)
endfunction()
