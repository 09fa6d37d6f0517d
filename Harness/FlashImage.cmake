# SPDX-License-Identifier: BSD-2-Clause-Patent
# The driver in flash: an OVMF image whose DXE volume carries CapsuleStorage.ffs
# (make-flash-image, from Debian's OVMF_CODE_4M.fd, which is only read), the
# UEFIExtract reading of that image and of the .ffs in a volume of its own,
# and the build outputs the flash scenarios need. Included by CMakeLists.txt
# before the scenarios are registered.
set(HARNESS_OVMF_CODE /usr/share/OVMF/OVMF_CODE_4M.fd)
if(NOT EXISTS ${HARNESS_OVMF_CODE})
  message(STATUS "No ${HARNESS_OVMF_CODE}: no flash image (install the Debian package ovmf)")
  return()
endif()
get_target_property(HARNESS_DRIVER_FFS CapsuleStorageFfs FFS_FILE)
set(HARNESS_FLASH_IMAGE ${CMAKE_CURRENT_BINARY_DIR}/OVMF_CODE_4M.CapsuleStorage.fd)
add_custom_command(
  OUTPUT ${HARNESS_FLASH_IMAGE}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/make-flash-image --ffs ${HARNESS_DRIVER_FFS}
          --input ${HARNESS_OVMF_CODE} --output ${HARNESS_FLASH_IMAGE}
  DEPENDS ${HARNESS_DRIVER_FFS} CapsuleStorageFfs ${HARNESS_OVMF_CODE} ${CMAKE_CURRENT_SOURCE_DIR}/make-flash-image
          ${CMAKE_CURRENT_SOURCE_DIR}/harness/flash.py ${PROJECT_SOURCE_DIR}/cmake/FfsWriter.py
  COMMENT "Writing the OVMF image that carries CapsuleStorage.ffs"
  VERBATIM)
add_custom_target(FlashImage ALL DEPENDS ${HARNESS_FLASH_IMAGE})

list(APPEND HARNESS_FILES --file FlashImage=${HARNESS_FLASH_IMAGE})

find_program(HARNESS_UEFIEXTRACT UEFIExtract)
if(HARNESS_UEFIEXTRACT)
  add_test(NAME FlashImage.UEFIExtract
           COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/Tests/Flash/FlashImageTests.py
                   --uefiextract ${HARNESS_UEFIEXTRACT} --ffs ${HARNESS_DRIVER_FFS}
                   --driver $<TARGET_PROPERTY:CapsuleStorage,EFI_IMAGE> --original ${HARNESS_OVMF_CODE}
                   --image ${HARNESS_FLASH_IMAGE} --version ${CAPSULE_STORAGE_RELEASE}
                   --work-dir ${CMAKE_CURRENT_BINARY_DIR}/Work/FlashImage)
  set_tests_properties(FlashImage.UEFIExtract PROPERTIES LABELS "firmware-image;flash")
else()
  message(STATUS "No UEFIExtract: no FlashImage.UEFIExtract test (install the Debian package uefitool-cli)")
endif()
