# SPDX-License-Identifier: BSD-2-Clause-Patent
# What `cmake --install` puts in the prefix: the driver image and its
# firmware-volume file, the protocol header, capsule-tool (with its manual
# page and completion, from Tools/), the licence, changelog and both guides
# (their build paths replaced by the installed ones), and a CMake package
# for a platform build: find_package(CapsuleStorage) gives the interface
# target CapsuleStorage::Protocol (the header) and the variables
# CapsuleStorage_IMAGE and CapsuleStorage_FFS (the installed files).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(CAPSULE_STORAGE_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/capsule-storage)
set(CAPSULE_STORAGE_INSTALL_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/capsule-storage)
set(CAPSULE_STORAGE_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/CapsuleStorage)

if(TARGET CapsuleStorage)
  get_target_property(CAPSULE_STORAGE_IMAGE CapsuleStorage EFI_IMAGE)
  install(FILES ${CAPSULE_STORAGE_IMAGE} DESTINATION ${CAPSULE_STORAGE_INSTALL_DATADIR})
endif()
if(TARGET CapsuleStorageFfs)
  get_target_property(CAPSULE_STORAGE_FFS CapsuleStorageFfs FFS_FILE)
  install(FILES ${CAPSULE_STORAGE_FFS} DESTINATION ${CAPSULE_STORAGE_INSTALL_DATADIR})
endif()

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
