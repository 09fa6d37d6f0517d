# SPDX-License-Identifier: BSD-2-Clause-Patent
# One signing: cmake -DSBSIGN=... -DSBVERIFY=... -DKEY=key.pem -DCERT=cert.pem
#                    -DIMAGE=in.efi -DOUTPUT=out.efi -P SignImageStep.cmake
# Signs IMAGE into a scratch file beside OUTPUT, checks that signature
# against CERT, and only then renames it to OUTPUT: a key that is not the
# certificate's, or a signature sbverify refuses, leaves no OUTPUT behind.
foreach(Name SBSIGN SBVERIFY KEY CERT IMAGE OUTPUT)
  if(NOT DEFINED ${Name} OR "${${Name}}" STREQUAL "")
    message(FATAL_ERROR "SignImageStep.cmake: -D${Name}=... is missing")
  endif()
endforeach()

set(Partial ${OUTPUT}.partial)
file(REMOVE ${OUTPUT} ${Partial})
execute_process(COMMAND ${SBSIGN} --key ${KEY} --cert ${CERT} --output ${Partial} ${IMAGE}
                RESULT_VARIABLE Result OUTPUT_VARIABLE Output ERROR_VARIABLE Output)
if(NOT Result EQUAL 0)
  file(REMOVE ${Partial})
  message(FATAL_ERROR "sbsign could not sign ${IMAGE} (exit ${Result}): ${Output}")
endif()
execute_process(COMMAND ${SBVERIFY} --cert ${CERT} ${Partial}
                RESULT_VARIABLE Result OUTPUT_VARIABLE Output ERROR_VARIABLE Output)
if(NOT Result EQUAL 0)
  file(REMOVE ${Partial})
  string(STRIP "${Output}" Output)
  message(FATAL_ERROR "the signature on ${OUTPUT} does not verify against ${CERT} (sbverify: ${Output}); "
                      "is ${KEY} the key of that certificate?")
endif()
file(RENAME ${Partial} ${OUTPUT})
file(SIZE ${OUTPUT} Size)
get_filename_component(Name ${OUTPUT} NAME)
message(STATUS "${Name}: ${Size} bytes, signed, verified against ${CERT}")
