# SPDX-License-Identifier: BSD-2-Clause-Patent
# Run by `cmake --install`: writes the guides with each build or source path
# of an installed file replaced by its installed path, then installs them.
# A sentence about what the build writes names the file without its build
# path, so that no such sentence reads as one about the prefix.
# Set by the caller: CAPSULE_DOCS, CAPSULE_DOC_PREFIX, CAPSULE_DOC_DATADIR,
# CAPSULE_DOC_DOCDIR, CAPSULE_DOC_INCLUDEDIR, CAPSULE_DOC_BINDIR,
# CAPSULE_DOC_MANDIR, CAPSULE_DOC_CMAKEDIR, CAPSULE_DOC_STAGING.
set(Data ${CAPSULE_DOC_PREFIX}/${CAPSULE_DOC_DATADIR})
# Longest first, so that no shorter path is replaced inside a longer one.
set(Replacements
    "build/CapsuleStorage.efi" "${Data}/CapsuleStorage.efi"
    "build/CapsuleStorage.ffs" "${Data}/CapsuleStorage.ffs"
    "build/Tools/capsule-tool.1" "${CAPSULE_DOC_PREFIX}/${CAPSULE_DOC_MANDIR}/man1/capsule-tool.1"
    "build/Tools/capsule-tool" "${CAPSULE_DOC_PREFIX}/${CAPSULE_DOC_BINDIR}/capsule-tool"
    "Include/CapsuleStorageProtocol.h" "${CAPSULE_DOC_PREFIX}/${CAPSULE_DOC_INCLUDEDIR}/CapsuleStorageProtocol.h"
    "docs/capsule-tool.md" "${CAPSULE_DOC_PREFIX}/${CAPSULE_DOC_DOCDIR}/capsule-tool.md"
    "docs/Integration.md" "${CAPSULE_DOC_PREFIX}/${CAPSULE_DOC_DOCDIR}/Integration.md"
    "cmake/FfsWriter.py" "${Data}/cmake/FfsWriter.py"
    "Harness/make-flash-image" "${Data}/Harness/make-flash-image"
    "PREFIX/" "${CAPSULE_DOC_PREFIX}/")
file(MAKE_DIRECTORY ${CAPSULE_DOC_STAGING})
set(Written)
foreach(Doc ${CAPSULE_DOCS})
  file(READ ${Doc} Text)
  set(Pairs ${Replacements})
  while(Pairs)
    list(POP_FRONT Pairs From To)
    # Only a path that starts there: "cmake/FfsWriter.py" inside an
    # installed path of the same name stays as it is.
    string(REPLACE "." "\\." Pattern "${From}")
    string(REGEX REPLACE "(^|[^/A-Za-z0-9_.-])${Pattern}" "\\1${To}" Text "${Text}")
  endwhile()
  get_filename_component(Name ${Doc} NAME)
  file(WRITE ${CAPSULE_DOC_STAGING}/${Name} "${Text}")
  list(APPEND Written ${CAPSULE_DOC_STAGING}/${Name})
endforeach()
file(INSTALL ${Written} DESTINATION ${CAPSULE_DOC_PREFIX}/${CAPSULE_DOC_DOCDIR})
