# SPDX-License-Identifier: BSD-2-Clause-Patent
# add_firmware_file(<target> IMAGE_TARGET <efi target> NAME <ui name> OUTPUT <file.ffs>)
# Wraps the EFI image of <efi target> in a PI firmware file (cmake/FfsWriter.py):
# a DXE driver file named CAPSULE_STORAGE_FILE_GUID, with its dependency
# expression, the image, the name and the release text (the project version,
# "+debug" for a debug image).
function(add_firmware_file Target)
  cmake_parse_arguments(FFS "" "IMAGE_TARGET;NAME;OUTPUT" "" ${ARGN})
  get_target_property(Image ${FFS_IMAGE_TARGET} EFI_IMAGE)
  set(Writer ${PROJECT_SOURCE_DIR}/cmake/FfsWriter.py)
  set(Header ${PROJECT_SOURCE_DIR}/Include/CapsuleStorageProtocol.h)
  add_custom_command(
    OUTPUT ${FFS_OUTPUT}
    COMMAND ${Python3_EXECUTABLE} ${Writer} --image ${Image} --guid-header ${Header}
            --guid-macro CAPSULE_STORAGE_FILE_GUID --name ${FFS_NAME} --version ${CAPSULE_STORAGE_RELEASE}
            --output ${FFS_OUTPUT}
    DEPENDS ${Image} ${FFS_IMAGE_TARGET} ${Writer} ${Header}
    COMMENT "Writing firmware file ${FFS_NAME}.ffs"
    VERBATIM)
  add_custom_target(${Target} ALL DEPENDS ${FFS_OUTPUT})
  set_target_properties(${Target} PROPERTIES FFS_FILE ${FFS_OUTPUT})
endfunction()
