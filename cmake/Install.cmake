# SPDX-License-Identifier: BSD-2-Clause-Patent
# What `cmake --install` puts in the prefix: the driver image and its
# firmware-volume file (with the signed copy, and with the PDB of a debug
# build), the protocol header, capsule-tool (with its manual page and
# completion, from Tools/), the two programs the guide has an integrator run
# (the firmware-file writer and the OVMF flash-image writer), the licence,
# changelog and both guides (their build paths replaced by the installed
# ones), and a CMake package for a platform build: find_package(CapsuleStorage)
# gives the interface target CapsuleStorage::Protocol (the header) and the
# variables of CapsuleStorageConfig.cmake.in.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(CAPSULE_STORAGE_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/capsule-storage)
set(CAPSULE_STORAGE_INSTALL_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/capsule-storage)
set(CAPSULE_STORAGE_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/CapsuleStorage)

# A debug image installs as CapsuleStorage.debug.efi (and .debug.ffs,
# .debug.signed.efi), so that it is never taken for the release image; its
# PDB keeps the name the image carries (CapsuleStorage.pdb), which a
# debugger looks for beside it.
if(CAPSULE_FIRMWARE_DEBUG)
  set(CAPSULE_STORAGE_INSTALLED_NAME CapsuleStorage.debug)
  set(CAPSULE_STORAGE_PACKAGE_DEBUG TRUE)
else()
  set(CAPSULE_STORAGE_INSTALLED_NAME CapsuleStorage)
  set(CAPSULE_STORAGE_PACKAGE_DEBUG FALSE)
endif()
if(TARGET CapsuleStorage)
  get_target_property(CAPSULE_STORAGE_IMAGE CapsuleStorage EFI_IMAGE)
  capsule_install_built_file(FILE ${CAPSULE_STORAGE_IMAGE} DESTINATION ${CAPSULE_STORAGE_INSTALL_DATADIR}
                             RENAME ${CAPSULE_STORAGE_INSTALLED_NAME}.efi)
  get_target_property(CAPSULE_STORAGE_PDB CapsuleStorage EFI_PDB)
  if(CAPSULE_STORAGE_PDB)
    capsule_install_built_file(FILE ${CAPSULE_STORAGE_PDB} DESTINATION ${CAPSULE_STORAGE_INSTALL_DATADIR})
  endif()
endif()
if(TARGET CapsuleStorageFfs)
  get_target_property(CAPSULE_STORAGE_FFS CapsuleStorageFfs FFS_FILE)
  capsule_install_built_file(FILE ${CAPSULE_STORAGE_FFS} DESTINATION ${CAPSULE_STORAGE_INSTALL_DATADIR}
                             RENAME ${CAPSULE_STORAGE_INSTALLED_NAME}.ffs)
endif()
if(TARGET CapsuleStorageSigned)
  get_target_property(CAPSULE_STORAGE_SIGNED_IMAGE CapsuleStorageSigned EFI_IMAGE)
  capsule_install_built_file(FILE ${CAPSULE_STORAGE_SIGNED_IMAGE} DESTINATION ${CAPSULE_STORAGE_INSTALL_DATADIR}
                             RENAME ${CAPSULE_STORAGE_INSTALLED_NAME}.signed.efi COMPONENT SignedImage)
endif()
# The firmware-file writer and the flash-image writer keep their source
# layout under the data folder: make-flash-image finds its module and the
# writer by their places relative to itself.
install(PROGRAMS ${PROJECT_SOURCE_DIR}/cmake/FfsWriter.py DESTINATION ${CAPSULE_STORAGE_INSTALL_DATADIR}/cmake)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/Harness/make-flash-image DESTINATION ${CAPSULE_STORAGE_INSTALL_DATADIR}/Harness)
install(FILES ${PROJECT_SOURCE_DIR}/Harness/harness/__init__.py ${PROJECT_SOURCE_DIR}/Harness/harness/flash.py
        DESTINATION ${CAPSULE_STORAGE_INSTALL_DATADIR}/Harness/harness)

add_library(CapsuleStorageProtocol INTERFACE)
set_target_properties(CapsuleStorageProtocol PROPERTIES EXPORT_NAME Protocol)
target_include_directories(CapsuleStorageProtocol INTERFACE
                           $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/Include>
                           $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
install(TARGETS CapsuleStorageProtocol EXPORT CapsuleStorageTargets)
install(FILES ${PROJECT_SOURCE_DIR}/Include/CapsuleStorageProtocol.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT CapsuleStorageTargets NAMESPACE CapsuleStorage:: DESTINATION ${CAPSULE_STORAGE_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/CapsuleStorageConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/CapsuleStorageConfig.cmake
                              INSTALL_DESTINATION ${CAPSULE_STORAGE_INSTALL_CMAKEDIR}
                              PATH_VARS CAPSULE_STORAGE_INSTALL_DATADIR CMAKE_INSTALL_INCLUDEDIR)
# The image's interface is the protocol revision, which changes with the major version.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/CapsuleStorageConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${PROJECT_BINARY_DIR}/CapsuleStorageConfig.cmake ${PROJECT_BINARY_DIR}/CapsuleStorageConfigVersion.cmake
        DESTINATION ${CAPSULE_STORAGE_INSTALL_CMAKEDIR})

if(TARGET capsule-tool)
  install(TARGETS capsule-tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  capsule_list_built_file(Unspecified $<TARGET_FILE:capsule-tool>)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md DESTINATION ${CAPSULE_STORAGE_INSTALL_DOCDIR})
# The guides name the files where the build leaves them; the installed
# copies name them where the install puts them (the prefix is known only
# at install time, so the copy is written then).
install(CODE "
  set(CAPSULE_DOCS ${PROJECT_SOURCE_DIR}/docs/Integration.md ${PROJECT_SOURCE_DIR}/docs/capsule-tool.md)
  set(CAPSULE_DOC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(CAPSULE_DOC_DATADIR ${CAPSULE_STORAGE_INSTALL_DATADIR})
  set(CAPSULE_DOC_DOCDIR ${CAPSULE_STORAGE_INSTALL_DOCDIR})
  set(CAPSULE_DOC_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
  set(CAPSULE_DOC_BINDIR ${CMAKE_INSTALL_BINDIR})
  set(CAPSULE_DOC_MANDIR ${CMAKE_INSTALL_MANDIR})
  set(CAPSULE_DOC_CMAKEDIR ${CAPSULE_STORAGE_INSTALL_CMAKEDIR})
  set(CAPSULE_DOC_STAGING ${PROJECT_BINARY_DIR}/InstalledDocs)
  include(${PROJECT_SOURCE_DIR}/cmake/InstalledDocs.cmake)
")
capsule_write_install_check()

# What the install copies, as one target: a build of it is enough for
# `cmake --install` (the default target builds it too).
add_custom_target(CapsuleStorageInstalledFiles)
foreach(Built CapsuleStorage CapsuleStorageFfs CapsuleStorageSigned capsule-tool capsule-tool-manual)
  if(TARGET ${Built})
    add_dependencies(CapsuleStorageInstalledFiles ${Built})
  endif()
endforeach()
