/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// UEFI variables as efivarfs shows them: a file <Name>-<vendor guid> whose
// content is the 32-bit attributes, little-endian, then the data.
#ifndef EFI_VARIABLE_FILES_H_
#define EFI_VARIABLE_FILES_H_

#include "ToolSupport.h"

#include <string>

// "CapsuleUpdateDataHDD-711c703f-c285-4b10-a3b0-36ecbd3c8be2"
std::string EfiVariableFileName(const std::string &Name, const EFI_GUID &Vendor);

BYTES EfiVariableFileContent(UINT32 Attributes, const UINT8 *Data, std::size_t Size);

// Writes one variable file into Folder. In efivarfs: the immutable flag of
// an existing file cleared first, then the content in one write, which is
// what sets the variable. In an ordinary folder: written atomically.
void WriteEfiVariableFile(const std::string &Folder, const std::string &FileName, const BYTES &Content);

#endif
