# SPDX-License-Identifier: BSD-2-Clause-Patent
# Signing for Secure Boot. With CAPSULE_SIGNING_KEY (PEM private key) and
# CAPSULE_SIGNING_CERT (its PEM certificate) set, the build writes a signed
# copy of an image beside it (<name>.signed.efi) with sbsign and checks it
# against the certificate with sbverify; the unsigned image stays as it is
# (the copy in a firmware volume needs no signature). Empty: no signing.
#
# capsule_sign_image(<target> IMAGE_TARGET <efi target> OUTPUT <file.efi>)
# (cmake/Install.cmake installs the copy beside the image, install component SignedImage).
set(CAPSULE_SIGNING_KEY "" CACHE FILEPATH "PEM private key to sign the image with for Secure Boot (with CAPSULE_SIGNING_CERT)")
set(CAPSULE_SIGNING_CERT "" CACHE FILEPATH "PEM certificate of CAPSULE_SIGNING_KEY, as enrolled in db")

set(CAPSULE_SIGNING OFF)
if(NOT CAPSULE_SIGNING_KEY STREQUAL "" OR NOT CAPSULE_SIGNING_CERT STREQUAL "")
  if(CAPSULE_SIGNING_KEY STREQUAL "" OR CAPSULE_SIGNING_CERT STREQUAL "")
    message(FATAL_ERROR "Signing needs both CAPSULE_SIGNING_KEY and CAPSULE_SIGNING_CERT "
                        "(key: \"${CAPSULE_SIGNING_KEY}\", certificate: \"${CAPSULE_SIGNING_CERT}\")")
  endif()
  foreach(Setting CAPSULE_SIGNING_KEY CAPSULE_SIGNING_CERT)
    if(NOT EXISTS "${${Setting}}" OR IS_DIRECTORY "${${Setting}}")
      message(FATAL_ERROR "${Setting}: no such file: ${${Setting}}")
    endif()
  endforeach()
  find_program(CAPSULE_SBSIGN sbsign)
  find_program(CAPSULE_SBVERIFY sbverify)
  if(NOT CAPSULE_SBSIGN OR NOT CAPSULE_SBVERIFY)
    message(FATAL_ERROR "Signing needs sbsign and sbverify (Debian package sbsigntool)")
  endif()
  set(CAPSULE_SIGNING ON)
  message(STATUS "Signing the driver image with ${CAPSULE_SIGNING_KEY} (certificate ${CAPSULE_SIGNING_CERT})")
endif()

function(capsule_sign_image Target)
  cmake_parse_arguments(SIGN "" "IMAGE_TARGET;OUTPUT" "" ${ARGN})
  get_target_property(Image ${SIGN_IMAGE_TARGET} EFI_IMAGE)
  set(Step ${PROJECT_SOURCE_DIR}/cmake/SignImageStep.cmake)
  add_custom_command(
    OUTPUT ${SIGN_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -DSBSIGN=${CAPSULE_SBSIGN} -DSBVERIFY=${CAPSULE_SBVERIFY} -DKEY=${CAPSULE_SIGNING_KEY}
            -DCERT=${CAPSULE_SIGNING_CERT} -DIMAGE=${Image} -DOUTPUT=${SIGN_OUTPUT} -P ${Step}
    DEPENDS ${Image} ${SIGN_IMAGE_TARGET} ${Step} ${CAPSULE_SIGNING_KEY} ${CAPSULE_SIGNING_CERT}
    COMMENT "Signing ${SIGN_IMAGE_TARGET}.efi"
    VERBATIM)
  add_custom_target(${Target} ALL DEPENDS ${SIGN_OUTPUT})
  set_target_properties(${Target} PROPERTIES EFI_IMAGE ${SIGN_OUTPUT})
endfunction()
