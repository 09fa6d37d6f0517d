# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Puts the driver's firmware file into an OVMF image, as a platform build
would put it into its DXE firmware volume.

OVMF_CODE_4M.fd starts with a main volume holding a firmware-volume-image
file whose only section is GUID-defined LZMA. Its data is in the ".lzma"
form the firmware's decompressor reads: 5 property bytes, the uncompressed
size as UINT64, the stream. Decompressed, it is a run of sections, two of
them volume images: the PEI volume and the DXE volume (the one holding the
DXE core). The file goes into the DXE volume's free space behind its last
file; then everything is put back together outward: the DXE volume (header
checksum recomputed), the decompressed run, the LZMA data (recompressed, the
real size written into its header), the GUID-defined section and the
enclosing file (sizes and checksums). The result has the input's size; the
enclosing file may not grow past the next file or the end of the main
volume. The input is only read."""
import lzma
import os
import struct
import sys
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cmake"))
import FfsWriter as ffs  # noqa: E402

LZMA_SECTION = uuid.UUID("EE4E5898-3914-4259-9D6E-DC7BD79403CF")
LZMA_HEADER_SIZE = 13  # properties (5) and the uncompressed size (8)
GUID_SECTION_HEADER_SIZE = 24  # common header, definition GUID, DataOffset, Attributes


class FlashError(Exception):
    pass


class Volume:
    """A firmware volume at offset in data: header fields and its files."""

    def __init__(self, data, offset=0):
        if data[offset + 40:offset + 44] != ffs.VOLUME_SIGNATURE:
            raise FlashError("no firmware volume at offset 0x%x" % offset)
        self.data, self.offset = data, offset
        self.length, = struct.unpack_from("<Q", data, offset + 32)
        self.attributes, self.header_length, _, self.ext_header_offset = struct.unpack_from("<IHHH", data,
                                                                                              offset + 44)
        self.erase_polarity = bool(self.attributes & ffs.VOLUME_ERASE_POLARITY)
        self.erased = 0xFF if self.erase_polarity else 0x00
        if uuid.UUID(bytes_le=bytes(data[offset + 16:offset + 32])) != ffs.FILE_SYSTEM2:
            raise FlashError("volume at 0x%x is not of the FFS2 file system" % offset)

    def first_file(self):
        start = self.header_length
        if self.ext_header_offset:
            ext_size, = struct.unpack_from("<I", self.data, self.offset + self.ext_header_offset + 16)
            start = self.ext_header_offset + ext_size
        return ffs.align(start, 8)

    def files(self):
        """(offset in the volume, name, type, attributes, size) of each file,
        up to the first erased header."""
        found = []
        position = self.first_file()
        while position + ffs.FILE_HEADER_SIZE <= self.length:
            header = self.data[self.offset + position:self.offset + position + ffs.FILE_HEADER_SIZE]
            if all(byte == self.erased for byte in header):
                break
            kind, attributes = header[18], header[19]
            if attributes & ffs.FILE_ATTRIBUTE_LARGE:
                raise FlashError("volume at 0x%x: large file at 0x%x is not handled" % (self.offset, position))
            size = ffs.read_size24(header, 20)
            if size < ffs.FILE_HEADER_SIZE or position + size > self.length:
                raise FlashError("volume at 0x%x: file at 0x%x has a bad size %d" % (self.offset, position, size))
            found.append((position, uuid.UUID(bytes_le=bytes(header[:16])), kind, attributes, size))
            position = ffs.align(position + size, 8)
        return found

    def free_start(self):
        files = self.files()
        if not files:
            return self.first_file()
        position, _, _, _, size = files[-1]
        return ffs.align(position + size, 8)


def sections(data, start, end):
    """(offset, type, size) of the sections in data[start:end], 4-byte aligned."""
    found = []
    position = start
    while position + ffs.SECTION_HEADER_SIZE <= end:
        size = ffs.read_size24(data, position)
        if size == 0xFFFFFF:
            size, = struct.unpack_from("<I", data, position + 4)
        if size < ffs.SECTION_HEADER_SIZE or position + size > end:
            raise FlashError("section at 0x%x has a bad size %d" % (position, size))
        found.append((position, data[position + 3], size))
        position = ffs.align(position + size, 4)
    return found


def find_compressed_file(main):
    """The main volume's volume-image file with a GUID-defined LZMA section."""
    for position, name, kind, attributes, size in main.files():
        if kind != ffs.FILE_TYPE_FIRMWARE_VOLUME_IMAGE:
            continue
        start = main.offset + position + ffs.FILE_HEADER_SIZE
        for offset, section_type, section_size in sections(main.data, start, main.offset + position + size):
            if section_type != ffs.SECTION_GUID_DEFINED or section_size >= 0xFFFFFF:
                continue
            definition = uuid.UUID(bytes_le=bytes(main.data[offset + 4:offset + 20]))
            if definition == LZMA_SECTION:
                return position, attributes, size, offset
    raise FlashError("the main volume holds no LZMA-compressed volume-image file")


def find_dxe_volume(run):
    """The volume-image section in the decompressed run whose volume holds the DXE core."""
    for offset, section_type, size in sections(run, 0, len(run)):
        if section_type != ffs.SECTION_FIRMWARE_VOLUME_IMAGE:
            continue
        volume = Volume(run, offset + ffs.SECTION_HEADER_SIZE)
        if any(kind == ffs.FILE_TYPE_DXE_CORE for _, _, kind, _, _ in volume.files()):
            return volume
    raise FlashError("no volume with the DXE core in the compressed data")


def lzma_decompress(data):
    if len(data) < LZMA_HEADER_SIZE:
        raise FlashError("LZMA data of %d bytes is shorter than its header" % len(data))
    expected, = struct.unpack_from("<Q", data, 5)
    run = lzma.decompress(data, format=lzma.FORMAT_ALONE)
    if len(run) != expected:
        raise FlashError("LZMA data decompressed to %d bytes, its header says %d" % (len(run), expected))
    return run


def lzma_compress(run, properties):
    """The .lzma form with the same literal and position settings and
    dictionary as the original, and the real size in the header (Python
    writes the size as unknown, with an end marker the decoder accepts)."""
    bits, = properties[:1]
    dictionary, = struct.unpack_from("<I", properties, 1)
    lc, lp, pb = bits % 9, bits // 9 % 5, bits // 45
    filters = [{"id": lzma.FILTER_LZMA1, "preset": 9 | lzma.PRESET_EXTREME, "dict_size": dictionary,
                "lc": lc, "lp": lp, "pb": pb}]
    data = lzma.compress(run, format=lzma.FORMAT_ALONE, filters=filters)
    return data[:5] + struct.pack("<Q", len(run)) + data[LZMA_HEADER_SIZE:]


def add_file(dxe, stored):
    """The DXE volume's bytes with stored (a whole file in the volume's State
    form) behind its last file."""
    names = {name for _, name, _, _, _ in dxe.files()}
    if uuid.UUID(bytes_le=bytes(stored[:16])) in names:
        raise FlashError("the DXE volume already holds a file named %s" % uuid.UUID(bytes_le=bytes(stored[:16])))
    start = dxe.free_start()
    if start + len(stored) > dxe.length:
        raise FlashError("the file (%d bytes) does not fit into the DXE volume's %d free bytes"
                         % (len(stored), dxe.length - start))
    volume = bytearray(dxe.data[dxe.offset:dxe.offset + dxe.length])
    if any(byte != dxe.erased for byte in volume[start:start + len(stored)]):
        raise FlashError("the DXE volume's space behind its last file is not erased")
    volume[start:start + len(stored)] = stored
    volume[:dxe.header_length] = ffs.volume_header_checksummed(bytes(volume[:dxe.header_length]))
    return bytes(volume), start


def build_image(original, driver_ffs, report=print):
    """The new firmware image (same size as original) carrying driver_ffs."""
    main = Volume(original, 0)
    file_position, attributes, file_size, section_offset = find_compressed_file(main)
    data_offset, section_attributes = struct.unpack_from("<HH", original, section_offset + 20)
    section_size = ffs.read_size24(original, section_offset)
    compressed = bytes(original[section_offset + data_offset:section_offset + section_size])
    run = bytearray(lzma_decompress(compressed))
    dxe = find_dxe_volume(run)
    stored = ffs.with_state(driver_ffs, ffs.stored_state(ffs.FILE_STATE_VALID, dxe.erase_polarity))
    new_volume, placed = add_file(dxe, stored)
    run[dxe.offset:dxe.offset + dxe.length] = new_volume
    recompressed = lzma_compress(bytes(run), compressed[:5])
    report("DXE volume: %d bytes at 0x%x of the decompressed %d; the file (%d bytes) at 0x%x, %d bytes free after it"
           % (dxe.length, dxe.offset, len(run), len(stored), placed, dxe.length - placed - len(stored)))
    report("compressed volume data: %d bytes before, %d bytes after" % (len(compressed), len(recompressed)))

    # The GUID-defined section keeps its header past the size; the file keeps
    # its name, type, attributes and State.
    new_section = (ffs.size24(data_offset + len(recompressed)) + bytes([ffs.SECTION_GUID_DEFINED]) +
                   original[section_offset + 4:section_offset + data_offset] + recompressed)
    file_start = main.offset + file_position
    before_section = original[file_start + ffs.FILE_HEADER_SIZE:section_offset]
    after_section = original[section_offset + section_size:file_start + file_size]
    data = bytes(before_section) + new_section + bytes(after_section)
    checksummed = bool(attributes & ffs.FILE_ATTRIBUTE_CHECKSUM)
    old_header = original[file_start:file_start + ffs.FILE_HEADER_SIZE]
    name = uuid.UUID(bytes_le=bytes(old_header[:16]))
    new_file = ffs.firmware_file(name, old_header[18], data, checksummed, old_header[23])
    if new_file[19] != attributes:
        raise FlashError("the enclosing file's attributes 0x%02x are not handled" % attributes)

    later = [position for position, _, _, _, _ in main.files() if position > file_position]
    limit = later[0] if later else main.length
    if file_position + len(new_file) > limit:
        raise FlashError("the recompressed file (%d bytes) no longer fits: %d bytes are available at 0x%x"
                         % (len(new_file), limit - file_position, file_start))
    image = bytearray(original)
    image[file_start:file_start + len(new_file)] = new_file
    old_end = ffs.align(file_start + file_size, 8)
    new_end = file_start + len(new_file)
    if new_end < old_end:
        image[new_end:old_end] = bytes([main.erased]) * (old_end - new_end)
    report("enclosing file: %d bytes before, %d bytes after (room up to %d)" % (file_size, len(new_file),
                                                                                  limit - file_position))
    return bytes(image)


def make_image(source, driver_ffs_path, destination, report=print):
    """Reads source and the .ffs, writes destination; source is never written."""
    if os.path.abspath(source) == os.path.abspath(destination):
        raise FlashError("the output must not be the input image")
    with open(source, "rb") as stream:
        original = stream.read()
    with open(driver_ffs_path, "rb") as stream:
        driver_ffs = stream.read()
    image = build_image(original, driver_ffs, report)
    temporary = destination + ".partial"
    with open(temporary, "wb") as stream:
        stream.write(image)
    os.replace(temporary, destination)
    return image
