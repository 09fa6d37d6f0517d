#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Checks a firmware image as the UEFI loader and a Secure Boot signer will see
it: PE32+ for x64, the expected subsystem, the entry point at the named
function (located through the linker map), base relocations all inside the
image (or none, with IMAGE_FILE_RELOCS_STRIPPED clear), RELOCS_STRIPPED
never set, no imports and no unwind tables (the image is
freestanding), sections on page boundaries, no section both writable and
executable, NX_COMPAT set, and no bytes after the last section (other than
a signature's certificate table), and, with an llvm-objdump at hand, no
SSE, AVX or x87 instruction in its code."""
import argparse
import re
import struct
import subprocess
import sys

SUBSYSTEMS = {"efi_application": 10, "efi_boot_service_driver": 11, "efi_runtime_driver": 12}
DIRECTORY_IMPORT = 1
DIRECTORY_EXCEPTION = 3
DIRECTORY_SECURITY = 4
DIRECTORY_BASERELOC = 5
DIRECTORY_DELAY_IMPORT = 13
FILE_RELOCS_STRIPPED = 0x0001
DLL_CHARACTERISTICS_NX_COMPAT = 0x0100
SCN_MEM_EXECUTE = 0x20000000
SCN_MEM_WRITE = 0x80000000
RELOCATION_SIZES = {0: 0, 3: 4, 10: 8}  # IMAGE_REL_BASED_ABSOLUTE, HIGHLOW, DIR64


def read_headers(image):
    if image[0:2] != b"MZ":
        raise ValueError("no MZ header")
    pe_offset = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe_offset:pe_offset + 4] != b"PE\0\0":
        raise ValueError("no PE signature")
    machine, = struct.unpack_from("<H", image, pe_offset + 4)
    file_characteristics, = struct.unpack_from("<H", image, pe_offset + 22)
    optional = pe_offset + 24
    magic, = struct.unpack_from("<H", image, optional)
    if magic != 0x20B:
        return {"machine": machine, "magic": magic}
    entry, = struct.unpack_from("<I", image, optional + 16)
    section_alignment, = struct.unpack_from("<I", image, optional + 32)
    size_of_image, = struct.unpack_from("<I", image, optional + 56)
    subsystem, dll_characteristics = struct.unpack_from("<HH", image, optional + 68)
    directory_count, = struct.unpack_from("<I", image, optional + 108)
    directories = [struct.unpack_from("<II", image, optional + 112 + 8 * index) for index in range(directory_count)]
    section_count, = struct.unpack_from("<H", image, pe_offset + 6)
    optional_size, = struct.unpack_from("<H", image, pe_offset + 20)
    table = optional + optional_size
    sections = []
    for index in range(section_count):
        name, virtual_size, virtual_address, raw_size, raw_pointer = struct.unpack_from("<8sIIII", image,
                                                                                        table + 40 * index)
        characteristics, = struct.unpack_from("<I", image, table + 40 * index + 36)
        sections.append({"name": name.rstrip(b"\0").decode("ascii", "replace"), "virtual_size": virtual_size,
                         "virtual_address": virtual_address, "raw_size": raw_size, "raw_pointer": raw_pointer,
                         "characteristics": characteristics})
    return {"machine": machine, "magic": magic, "entry": entry, "section_alignment": section_alignment,
            "subsystem": subsystem, "directories": directories, "size_of_image": size_of_image,
            "dll_characteristics": dll_characteristics, "file_characteristics": file_characteristics,
            "sections": sections}


def entry_from_map(map_text, symbol):
    """The RVA of a symbol in an lld-link /map file: its address less the preferred load address."""
    base = None
    for line in map_text.splitlines():
        fields = line.split()
        if line.strip().startswith("Preferred load address is"):
            base = int(fields[-1], 16)
        elif len(fields) >= 3 and fields[1] == symbol and base is not None:
            return int(fields[2], 16) - base
    raise ValueError("symbol %s not in the linker map" % symbol)


def directory_size(headers, index):
    directories = headers["directories"]
    return directories[index][1] if index < len(directories) else 0


def file_offset(headers, rva, size):
    """The file offset of size bytes at rva, when one section's raw data holds them all; else None."""
    for section in headers["sections"]:
        start = section["virtual_address"]
        if start <= rva and rva + size <= start + section["raw_size"]:
            return section["raw_pointer"] + rva - start
    return None


# Each check below takes the bytes and their headers and returns its failures.

def check_section_alignment(image, headers):
    # The firmware maps a runtime image's sections page by page when it
    # applies memory protections, so they must start on page boundaries.
    failures = []
    if headers["section_alignment"] != 4096:
        failures.append("section alignment is %d, not 4096" % headers["section_alignment"])
    for section in headers["sections"]:
        if section["virtual_address"] % 4096:
            failures.append("section %s starts at RVA 0x%X, not on a page" % (section["name"],
                                                                             section["virtual_address"]))
    return failures


def check_writable_executable(image, headers):
    # A loader that enforces W^X refuses (or leaves unprotected) a page that
    # is both; a signed image with one defeats the point of the signature.
    both = SCN_MEM_WRITE | SCN_MEM_EXECUTE
    return ["section %s is both writable and executable" % section["name"]
            for section in headers["sections"] if section["characteristics"] & both == both]


def check_nx_compat(image, headers):
    # Without NX_COMPAT, firmware with memory protections on runs the image
    # with its data executable, or refuses to load it.
    if headers["dll_characteristics"] & DLL_CHARACTERISTICS_NX_COMPAT:
        return []
    return ["NX_COMPAT is not set (DllCharacteristics 0x%04X)" % headers["dll_characteristics"]]


def check_imports(image, headers):
    # Nothing in firmware resolves an import: the image would start with the slot unfilled.
    failures = []
    if directory_size(headers, DIRECTORY_IMPORT) != 0:
        failures.append("the image imports from a library; a firmware image must not")
    if directory_size(headers, DIRECTORY_DELAY_IMPORT) != 0:
        failures.append("the image has delay-load imports; a firmware image must not")
    return failures


def check_relocations(image, headers):
    """An image may carry no base relocations at all: then nothing in it holds
    an absolute address, and the loader places it anywhere without patching.
    It must say so by leaving IMAGE_FILE_RELOCS_STRIPPED clear; with that
    flag set a loader takes it to need its preferred address, which firmware
    does not promise (an image with relocations and the flag is refused the
    same way). When there are relocations, every block lies in the image's
    bytes and every place it patches inside SizeOfImage: the loader would
    write past the image."""
    if headers["file_characteristics"] & FILE_RELOCS_STRIPPED:
        return ["IMAGE_FILE_RELOCS_STRIPPED is set (Characteristics 0x%04X): a loader would not place the image "
                "away from its preferred address" % headers["file_characteristics"]]
    directories = headers["directories"]
    if DIRECTORY_BASERELOC >= len(directories) or directories[DIRECTORY_BASERELOC][1] == 0:
        return []
    rva, size = directories[DIRECTORY_BASERELOC]
    start = file_offset(headers, rva, size)
    if start is None:
        return ["the base relocation table (RVA 0x%X, %d bytes) is not inside a section's data" % (rva, size)]
    failures = []
    offset = 0
    while offset + 8 <= size:
        page, block_size = struct.unpack_from("<II", image, start + offset)
        if block_size < 8 or offset + block_size > size:
            failures.append("relocation block at RVA 0x%X has size %d, outside the table" % (rva + offset, block_size))
            break
        for entry_offset in range(offset + 8, offset + block_size - 1, 2):
            entry, = struct.unpack_from("<H", image, start + entry_offset)
            kind, place = entry >> 12, page + (entry & 0xFFF)
            if kind not in RELOCATION_SIZES:
                failures.append("relocation of type %d at RVA 0x%X: only DIR64, HIGHLOW and padding are known"
                                % (kind, place))
            elif kind != 0 and place + RELOCATION_SIZES[kind] > headers["size_of_image"]:
                failures.append("relocation at RVA 0x%X is outside the image (SizeOfImage 0x%X)"
                                % (place, headers["size_of_image"]))
        offset += block_size
    return failures


def check_trailing_bytes(image, headers):
    # Bytes after the last section are covered by no header: a signature
    # covers them (or not) depending on the tool, and nothing loads them.
    # Only a certificate table (a signed copy) may follow the sections.
    end = max([section["raw_pointer"] + section["raw_size"] for section in headers["sections"]] + [0])
    certificates_at, certificates_size = headers["directories"][DIRECTORY_SECURITY] \
        if DIRECTORY_SECURITY < len(headers["directories"]) else (0, 0)
    if certificates_size and certificates_at >= end:
        end = max(end, certificates_at + certificates_size)
    if len(image) > end:
        return ["%d bytes after the last section (file is %d bytes, sections end at %d)" % (len(image) - end,
                                                                                          len(image), end)]
    return []


IMAGE_CHECKS = (check_section_alignment, check_writable_executable, check_nx_compat, check_imports,
                check_relocations, check_trailing_bytes)


def check(image, map_text, entry_symbol, subsystem_name, max_size_of_image=None):
    failures = []
    headers = read_headers(image)
    if headers["magic"] != 0x20B:
        return ["optional header magic is 0x%X, not 0x20B (PE32+)" % headers["magic"]]
    if headers["machine"] != 0x8664:
        failures.append("machine is 0x%X, not 0x8664 (x64)" % headers["machine"])
    expected_subsystem = SUBSYSTEMS[subsystem_name]
    if headers["subsystem"] != expected_subsystem:
        failures.append("subsystem is %d, not %d (%s)" % (headers["subsystem"], expected_subsystem, subsystem_name))
    entry = entry_from_map(map_text, entry_symbol)
    if headers["entry"] != entry:
        failures.append("entry point is RVA 0x%X, %s is at RVA 0x%X" % (headers["entry"], entry_symbol, entry))
    for image_check in IMAGE_CHECKS:
        failures.extend(image_check(image, headers))
    if directory_size(headers, DIRECTORY_EXCEPTION) != 0:
        failures.append("the image carries unwind tables")
    if max_size_of_image is not None and headers["size_of_image"] > max_size_of_image:
        failures.append("SizeOfImage is %d bytes (%d KiB), above the bound of %d bytes (%d KiB)" %
                        (headers["size_of_image"], headers["size_of_image"] // 1024, max_size_of_image,
                         max_size_of_image // 1024))
    return failures


# Vector and floating-point code. Some firmware starts images with the vector
# unit off (CR4.OSFXSR clear), where each of these raises #UD: operands in
# XMM, YMM, ZMM, MMX or x87 stack registers; every mnemonic that begins with
# "f" is an x87 one (no general-register instruction does); MXCSR loads and
# stores and EMMS touch the vector state without naming a register.
VECTOR_OPERAND = re.compile(r"%(?:[xyz]mm[0-9]+|mm[0-7]|st\b)")
VECTOR_MNEMONICS = ("ldmxcsr", "stmxcsr", "vldmxcsr", "vstmxcsr", "emms", "femms")


def code_ranges(image, map_text):
    """(start RVA, end RVA) of each code contribution the linker map lists
    (".text" of class CODE): data, even where the linker merges it into the
    code section, would decode as arbitrary instructions."""
    pe_offset = struct.unpack_from("<I", image, 0x3C)[0]
    section_count, optional_size = struct.unpack_from("<H", image, pe_offset + 6)[0], \
        struct.unpack_from("<H", image, pe_offset + 20)[0]
    table = pe_offset + 24 + optional_size
    section_rvas = [struct.unpack_from("<I", image, table + 40 * index + 12)[0] for index in range(section_count)]
    ranges = []
    for line in map_text.splitlines():
        match = re.match(r"\s*([0-9a-fA-F]{4}):([0-9a-fA-F]{8})\s+([0-9a-fA-F]{8})H\s+(\S+)\s+CODE\s*$", line)
        if match is None or not match.group(4).startswith(".text"):
            continue
        section, offset, length = int(match.group(1), 16), int(match.group(2), 16), int(match.group(3), 16)
        if 1 <= section <= section_count and length > 0:
            start = section_rvas[section - 1] + offset
            ranges.append((start, start + length))
    if not ranges:
        raise ValueError("the linker map names no code contribution (.text, class CODE)")
    return ranges


def vector_instructions(image_path, image, map_text, objdump):
    """The failures for each SSE, AVX or x87 instruction in the image's code,
    as llvm-objdump decodes it."""
    image_base = struct.unpack_from("<Q", image, struct.unpack_from("<I", image, 0x3C)[0] + 24 + 24)[0]
    found = []
    for start, end in code_ranges(image, map_text):
        listing = subprocess.run([objdump, "-d", "--no-show-raw-insn", "--start-address=0x%x" % (image_base + start),
                                  "--stop-address=0x%x" % (image_base + end), image_path],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
        if listing.returncode != 0:
            raise ValueError("%s cannot disassemble the image: %s" % (objdump, listing.stderr.strip()))
        for line in listing.stdout.splitlines():
            match = re.match(r"\s*([0-9a-f]+):\s+(\S+)\s*(.*)$", line)
            if match is None:
                continue
            mnemonic, operands = match.group(2), match.group(3).split("#")[0].strip()
            if mnemonic.startswith("f") or mnemonic in VECTOR_MNEMONICS or VECTOR_OPERAND.search(operands):
                found.append("RVA 0x%X: %s" % (int(match.group(1), 16) - image_base, (mnemonic + " " + operands).strip()))
    if not found:
        return []
    shown = "; ".join(found[:5]) + ("; ..." if len(found) > 5 else "")
    return ["%d vector or floating-point instruction(s) in the code (build with -mgeneral-regs-only): %s"
            % (len(found), shown)]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--image", required=True)
    parser.add_argument("--map", required=True)
    parser.add_argument("--entry", required=True)
    parser.add_argument("--subsystem", required=True, choices=sorted(SUBSYSTEMS))
    parser.add_argument("--max-size-of-image", type=int, help="fail when SizeOfImage exceeds this many bytes")
    parser.add_argument("--objdump", help="llvm-objdump, to look for SSE, AVX and x87 instructions in the code")
    arguments = parser.parse_args()
    with open(arguments.image, "rb") as image_file:
        image = image_file.read()
    with open(arguments.map, encoding="utf-8", errors="replace") as map_file:
        map_text = map_file.read()
    try:
        failures = check(image, map_text, arguments.entry, arguments.subsystem, arguments.max_size_of_image)
        if arguments.objdump:
            failures += vector_instructions(arguments.image, image, map_text, arguments.objdump)
    except (ValueError, struct.error) as error:
        failures = [str(error)]
    for failure in failures:
        print("%s: %s" % (arguments.image, failure))
    if not failures:
        print("%s: PE32+ x64, subsystem %d, entry %s, %d bytes, SizeOfImage %d" %
              (arguments.image, SUBSYSTEMS[arguments.subsystem], arguments.entry, len(image),
               read_headers(image)["size_of_image"]))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
