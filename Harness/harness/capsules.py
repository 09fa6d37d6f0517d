# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The capsules the harness application stores, built on the host from the
same rule (see Harness/App/TestCapsules.cpp), and the image the driver must
write for them. Each update is one set: FIRST, the one most scenarios store
(three capsules and the display companion behind the last), SECOND, a later
update of the same shapes with other GUIDs and bytes, and LSPC, one capsule
whose GUID begins with the bytes "LSPC"."""
import struct
import uuid

FIRST, SECOND, LSPC = 0, 1, 2
HEADER_SIZE = 28
SIZES = (1048576 + 123, 200, 77, 300)
LSPC_SIZE = 65536 + 1234
DISPLAY_CAPSULE_GUID = "3B8C8162-188C-46A4-AEC9-BE43F1D65697"
LSPC_CAPSULE_GUID = "4350534C-1234-5678-9ABC-DEF011223344"


def sizes(update=FIRST):
    """The sizes of the capsules an update stores, in the order stored."""
    return (LSPC_SIZE,) if update == LSPC else SIZES


def capsule_guid(index, update=FIRST):
    if update == LSPC:
        return LSPC_CAPSULE_GUID
    if index == 3:
        return DISPLAY_CAPSULE_GUID
    return "%08X-1234-5678-9ABC-DEF011223344" % (0xC0FFEE00 + 16 * update + index)


def guid_bytes(text):
    """EFI_GUID layout: the first three fields little-endian."""
    return uuid.UUID(text).bytes_le


def capsule(index, update=FIRST):
    size = sizes(update)[index]
    header = guid_bytes(capsule_guid(index, update)) + struct.pack("<III", HEADER_SIZE, 0, size)
    body = bytes((7 * i + 31 * index + 101 * update + (i >> 8)) & 0xFF for i in range(HEADER_SIZE, size))
    return header + body


def stored_image(update=FIRST):
    """The image of an update: an LSPC container, header "LSPC", version 1,
    the count, ten zero bytes, then the capsules back to back. FIRST and
    SECOND: the three passed capsules and the companion, count 4. LSPC: its
    one capsule, count 1 (a single capsule is otherwise stored bare, but one
    whose GUID reads "LSPC" would be read back as a container)."""
    count = len(sizes(update))
    header = b"LSPC" + bytes([1, count]) + bytes(10)
    return header + b"".join(capsule(index, update) for index in range(count))
