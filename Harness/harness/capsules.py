# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The capsules the harness application stores, built on the host from the
same rule (see Harness/App/TestCapsules.cpp), and the image the driver must
write for them."""
import struct
import uuid

HEADER_SIZE = 28
SIZES = (1048576 + 123, 200, 77, 300)
DISPLAY_CAPSULE_GUID = "3B8C8162-188C-46A4-AEC9-BE43F1D65697"


def capsule_guid(index):
    if index == 3:
        return DISPLAY_CAPSULE_GUID
    return "%08X-1234-5678-9ABC-DEF011223344" % (0xC0FFEE00 + index)


def guid_bytes(text):
    """EFI_GUID layout: the first three fields little-endian."""
    return uuid.UUID(text).bytes_le


def capsule(index):
    size = SIZES[index]
    header = guid_bytes(capsule_guid(index)) + struct.pack("<III", HEADER_SIZE, 0, size)
    body = bytes((7 * i + 31 * index + (i >> 8)) & 0xFF for i in range(HEADER_SIZE, size))
    return header + body


def stored_image():
    """Three passed capsules and the companion behind the last one: an LSPC
    container of four, header "LSPC", version 1, count 4, ten zero bytes."""
    header = b"LSPC" + bytes([1, 4]) + bytes(10)
    return header + b"".join(capsule(index) for index in range(4))
