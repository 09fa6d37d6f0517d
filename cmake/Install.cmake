# SPDX-License-Identifier: BSD-2-Clause-Patent
# What `cmake --install` puts in the prefix: the driver image for the
# platform's firmware volume or system partition, the protocol header for the
# platform's code, capsule-tool, and the licence, changelog and guide.
include(GNUInstallDirs)

if(TARGET CapsuleStorage)
  get_target_property(CAPSULE_STORAGE_IMAGE CapsuleStorage EFI_IMAGE)
  install(FILES ${CAPSULE_STORAGE_IMAGE} DESTINATION ${CMAKE_INSTALL_DATADIR}/capsule-storage)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/CapsuleStorage/Include/CapsuleStorageProtocol.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(TARGET capsule-tool)
  install(TARGETS capsule-tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/docs/Integration.md
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/capsule-storage)
