#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Checks a firmware image as the UEFI loader will see it: PE32+ for x64, the
expected subsystem, the entry point at the named function (located through
the linker map), base relocations present, no imports and no unwind tables
(the image is freestanding), sections on page boundaries, and, with an
llvm-objdump at hand, no SSE, AVX or x87 instruction in its code."""
import argparse
import re
import struct
import subprocess
import sys

SUBSYSTEMS = {"efi_application": 10, "efi_boot_service_driver": 11, "efi_runtime_driver": 12}
DIRECTORY_IMPORT = 1
DIRECTORY_EXCEPTION = 3
DIRECTORY_BASERELOC = 5


def read_headers(image):
    if image[0:2] != b"MZ":
        raise ValueError("no MZ header")
    pe_offset = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe_offset:pe_offset + 4] != b"PE\0\0":
        raise ValueError("no PE signature")
    machine, = struct.unpack_from("<H", image, pe_offset + 4)
    optional = pe_offset + 24
    magic, = struct.unpack_from("<H", image, optional)
    if magic != 0x20B:
        return {"machine": machine, "magic": magic}
    entry, = struct.unpack_from("<I", image, optional + 16)
    section_alignment, = struct.unpack_from("<I", image, optional + 32)
    size_of_image, = struct.unpack_from("<I", image, optional + 56)
    subsystem, = struct.unpack_from("<H", image, optional + 68)
    directory_count, = struct.unpack_from("<I", image, optional + 108)
    directories = [struct.unpack_from("<II", image, optional + 112 + 8 * index) for index in range(directory_count)]
    return {"machine": machine, "magic": magic, "entry": entry, "section_alignment": section_alignment,
            "subsystem": subsystem, "directories": directories, "size_of_image": size_of_image}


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
    # The firmware maps a runtime image's sections page by page when it
    # applies memory protections, so they must start on page boundaries.
    if headers["section_alignment"] != 4096:
        failures.append("section alignment is %d, not 4096" % headers["section_alignment"])
    if directory_size(headers, DIRECTORY_BASERELOC) == 0:
        failures.append("no base relocations: the image cannot be loaded away from its preferred address")
    if directory_size(headers, DIRECTORY_IMPORT) != 0:
        failures.append("the image imports from a library; a firmware image must not")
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
    (".text" of class CODE). Read-only data merged into the code section is
    left out: its bytes would decode as arbitrary instructions."""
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
