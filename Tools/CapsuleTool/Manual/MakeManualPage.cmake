# SPDX-License-Identifier: BSD-2-Clause-Patent
# Writes the capsule-tool manual page from its help texts: the top-level
# --help and --version through help2man, each command's own help as a
# section of its own, and the hand-written sections of Sections.h2m.
# cmake -DTOOL=... -DHELP2MAN=... -DSECTIONS=... -DOUTPUT=... -P MakeManualPage.cmake
set(Commands devpath pack list extract record stage status results clear)
get_filename_component(Folder "${OUTPUT}" DIRECTORY)
set(Include "${Folder}/capsule-tool-commands.h2m")
file(WRITE "${Include}" "[COMMANDS]\n")
foreach(Command IN LISTS Commands)
  execute_process(COMMAND "${TOOL}" help ${Command} OUTPUT_VARIABLE Help RESULT_VARIABLE Result)
  if(NOT Result EQUAL 0)
    message(FATAL_ERROR "capsule-tool help ${Command} failed")
  endif()
  # roff: a leading dot or quote would be a request, a backslash an escape
  string(REPLACE "\\" "\\e" Help "${Help}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" Help "${Help}")
  file(APPEND "${Include}" ".SS ${Command}\n.nf\n${Help}.fi\n")
endforeach()
execute_process(
  COMMAND "${HELP2MAN}" --no-info --no-discard-stderr --section 1
          --name "the capsule storage driver's formats on the command line"
          --include "${Include}" --include "${SECTIONS}" --output "${OUTPUT}" "${TOOL}"
  RESULT_VARIABLE Result)
if(NOT Result EQUAL 0)
  message(FATAL_ERROR "help2man failed for ${TOOL}")
endif()
