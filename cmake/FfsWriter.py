#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The build's firmware-file writer: wraps the driver's PE32+ image in a PI
firmware file (FFS) that a platform puts into its DXE firmware volume.

  FfsWriter.py --image CapsuleStorage.efi --guid-header CapsuleStorageProtocol.h \\
               --guid-macro CAPSULE_STORAGE_FILE_GUID --name CapsuleStorage --version 1.1.0 \\
               --output CapsuleStorage.ffs

The file is of type EFI_FV_FILETYPE_DRIVER and holds four sections, each
4-byte aligned from the start of the file:
  DXE_DEPEX       PUSH variable arch, PUSH variable write arch, AND, END
  PE32            the image as linked
  USER_INTERFACE  the name, NUL-terminated UTF-16
  VERSION         build number 0, then the version text, NUL-terminated UTF-16
No section asks for alignment: the DXE core reads the PE32 section out of
the volume into memory of its own before it relocates the image. All
integers are little-endian. The header checksum makes the 8-bit sum of
the 24 header bytes zero (State and the file checksum counted as zero); the
file checksum attribute is set, so the file checksum byte makes the 8-bit sum
of the data after the header zero. A file on its own carries State 0x07
(header construction, header valid, data valid); a volume whose erased
bytes are 0xFF stores the complement, see stored_state().

The same helpers (headers, checksums, a minimal volume) serve the harness,
which adds the file to a firmware image and places it in a test volume."""
import argparse
import re
import struct
import sys
import uuid

FILE_HEADER_SIZE = 24
SECTION_HEADER_SIZE = 4
MAX_SMALL_SIZE = 0xFFFFFF  # the 24-bit size fields; at or above it the large forms apply

FILE_TYPE_DRIVER = 0x07
FILE_TYPE_DXE_CORE = 0x05
FILE_TYPE_FIRMWARE_VOLUME_IMAGE = 0x0B
FILE_ATTRIBUTE_LARGE = 0x01
FILE_ATTRIBUTE_CHECKSUM = 0x40
FILE_FIXED_CHECKSUM = 0xAA
# State bits in the order a writer sets them: header construction, header
# valid, data valid.
FILE_STATE_VALID = 0x01 | 0x02 | 0x04

SECTION_GUID_DEFINED = 0x02
SECTION_PE32 = 0x10
SECTION_DXE_DEPEX = 0x13
SECTION_VERSION = 0x14
SECTION_USER_INTERFACE = 0x15
SECTION_FIRMWARE_VOLUME_IMAGE = 0x17
SECTION_RAW = 0x19

DEPEX_PUSH, DEPEX_AND, DEPEX_END = 0x02, 0x03, 0x08
VARIABLE_ARCH_PROTOCOL = uuid.UUID("1E5668E2-8481-11D4-BCF1-0080C73C8881")
VARIABLE_WRITE_ARCH_PROTOCOL = uuid.UUID("6441F818-6362-4E44-B570-7DBA31DD2453")

VOLUME_HEADER_SIZE = 56  # before the block map
VOLUME_SIGNATURE = b"_FVH"
VOLUME_ERASE_POLARITY = 0x00000800
FILE_SYSTEM2 = uuid.UUID("8C8CE578-8A3D-4F1C-9935-896185C32DD3")


def align(value, boundary):
    return (value + boundary - 1) // boundary * boundary


def checksum8(data):
    """The byte that makes the 8-bit sum of data and itself zero."""
    return -sum(data) & 0xFF


def checksum16(data):
    """The 16-bit word that makes the 16-bit sum of data's words and itself zero."""
    return -sum(struct.unpack("<%dH" % (len(data) // 2), data)) & 0xFFFF


def size24(value):
    if value >= MAX_SMALL_SIZE:
        raise ValueError("%d bytes need the large header form, which this writer does not produce" % value)
    return struct.pack("<I", value)[:3]


def read_size24(data, offset):
    return struct.unpack("<I", data[offset:offset + 3] + b"\0")[0]


def section(kind, body):
    """A section: 3-byte size of the whole section, the type, the body."""
    return size24(SECTION_HEADER_SIZE + len(body)) + bytes([kind]) + body


def join_sections(sections):
    """Sections back to back, each starting 4-byte aligned (zero padding
    between them, none after the last)."""
    data = b""
    for item in sections:
        data += bytes(align(len(data), 4) - len(data)) + item
    return data


def ucs2(text):
    return (text + "\0").encode("utf-16-le")


def dependency_expression(*protocols):
    """PUSH each protocol GUID, AND them together, END."""
    expression = b""
    for index, protocol in enumerate(protocols):
        expression += bytes([DEPEX_PUSH]) + protocol.bytes_le
        if index > 0:
            expression += bytes([DEPEX_AND])
    return expression + bytes([DEPEX_END])


def driver_depex():
    """The driver needs variable services before its entry point (it reads its
    record) and variable writes before the commit operation."""
    return dependency_expression(VARIABLE_ARCH_PROTOCOL, VARIABLE_WRITE_ARCH_PROTOCOL)


def file_header(name, kind, attributes, size, data_checksum, state=FILE_STATE_VALID):
    """The 24-byte file header with its header checksum computed."""
    header = bytearray(name.bytes_le + bytes([0, 0, kind, attributes]) + size24(size) + bytes([0]))
    header[16] = checksum8(header)  # State and the file checksum still zero
    header[17] = data_checksum
    header[23] = state
    return bytes(header)


def firmware_file(name, kind, data, checksummed=True, state=FILE_STATE_VALID):
    """A whole firmware file: header, then data (the sections)."""
    attributes = FILE_ATTRIBUTE_CHECKSUM if checksummed else 0
    data_checksum = checksum8(data) if checksummed else FILE_FIXED_CHECKSUM
    return file_header(name, kind, attributes, FILE_HEADER_SIZE + len(data), data_checksum, state) + data


def stored_state(state, erase_polarity):
    """State as a volume stores it: complemented where erased bytes are 0xFF."""
    return ~state & 0xFF if erase_polarity else state


def with_state(ffs, state):
    """The file with another State byte (State is outside both checksums)."""
    return ffs[:23] + bytes([state]) + ffs[24:]


def driver_file(name, image, ui_name, version):
    return firmware_file(name, FILE_TYPE_DRIVER, join_sections([
        section(SECTION_DXE_DEPEX, driver_depex()),
        section(SECTION_PE32, image),
        section(SECTION_USER_INTERFACE, ucs2(ui_name)),
        section(SECTION_VERSION, struct.pack("<H", 0) + ucs2(version)),
    ]))


def volume_header_checksummed(header):
    """The volume header (HeaderLength bytes) with its checksum recomputed."""
    header = bytearray(header)
    header[50:52] = b"\0\0"
    header[50:52] = struct.pack("<H", checksum16(bytes(header)))
    return bytes(header)


def volume(files, block_size=0x1000):
    """A minimal FFS2 volume, erased bytes 0xFF, no extended header, holding
    files (already in their stored State) 8-byte aligned from the header."""
    header_length = VOLUME_HEADER_SIZE + 16  # one block-map entry and the {0, 0} end
    body = b""
    for item in files:
        body += b"\xFF" * (align(len(body), 8) - len(body)) + item
    length = align(header_length + len(body), block_size)
    header = (bytes(16) + FILE_SYSTEM2.bytes_le + struct.pack("<Q", length) + VOLUME_SIGNATURE +
              struct.pack("<IHHHBB", VOLUME_ERASE_POLARITY, header_length, 0, 0, 0, 2) +
              struct.pack("<IIII", length // block_size, block_size, 0, 0))
    header = volume_header_checksummed(header)
    return header + body + b"\xFF" * (length - header_length - len(body))


def guid_from_header(path, macro):
    """The GUID of a C initializer macro {0x..., 0x..., 0x..., {8 bytes}}."""
    with open(path, encoding="utf-8") as source:
        text = source.read()
    found = re.search(r"#define\s+%s\s*\\?\s*\{([^;]*?\})\s*\}" % re.escape(macro), text)
    if found is None:
        raise ValueError("%s: no initializer macro %s" % (path, macro))
    values = [int(value, 16) for value in re.findall(r"0x([0-9A-Fa-f]+)", found.group(1))]
    if len(values) != 11:
        raise ValueError("%s: %s does not hold 11 numbers" % (path, macro))
    return uuid.UUID(fields=(values[0], values[1], values[2], values[3], values[4],
                             int.from_bytes(bytes(values[5:]), "big")))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--image", required=True, help="the driver's PE32+ image")
    parser.add_argument("--guid-header", required=True, help="C header holding the file GUID macro")
    parser.add_argument("--guid-macro", required=True, help="name of the file GUID initializer macro")
    parser.add_argument("--name", required=True, help="text of the user-interface section")
    parser.add_argument("--version", required=True, help="text of the version section")
    parser.add_argument("--output", required=True)
    arguments = parser.parse_args()
    try:
        name = guid_from_header(arguments.guid_header, arguments.guid_macro)
        with open(arguments.image, "rb") as source:
            image = source.read()
        ffs = driver_file(name, image, arguments.name, arguments.version)
    except (OSError, ValueError) as error:
        print("FfsWriter: %s" % error, file=sys.stderr)
        return 1
    with open(arguments.output, "wb") as out:
        out.write(ffs)
    print("%s: %d bytes, file %s" % (arguments.output, len(ffs), str(name).upper()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
