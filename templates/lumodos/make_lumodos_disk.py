#!/usr/bin/env python3
"""Writes an empty LumoDOS disk as an ATR file: the assembled DOS in the
first sectors and a freshly formatted DOS 2 family file system around it.

    make_lumodos_disk.py DOS.BIN LAYOUT SECTORS SECTOR_SIZE OUTPUT

LAYOUT is one of
  dos2   Atari DOS 2: VTOC in sector 360 with one bit for each sector 0-719
  dos25  Atari DOS 2.5 enhanced density: as dos2, and sector 1024 maps
         sectors 48-1023 (bytes 0-121) with the free count of 720-1023 in
         bytes 122-123; sector 720 stays in use as DOS 2.5 keeps it
  mydos  MyDOS: the VTOC as mydos_vtoc.py writes it, one bit for each
         sector of the disk

The DOS fills sectors 1, 2, 3 (128 bytes each) and the following sectors;
they, the VTOC sectors and the directory (361-368) are in use, every other
sector is free. The VTOC's total and free counts are the free sectors of the
empty disk. MyDOS disks are written without their zero tail (loading pads
it); the others in full."""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from mydos_vtoc import atr_header, data_length, sector_offset, write_vtoc  # noqa: E402

MAX_DOS_BYTES = 3072  # what the DOS detection reads of the boot area


def sector_length(n: int, size: int) -> int:
    return 128 if n <= 3 else size


def dos_sectors(dos: bytes, size: int) -> int:
    """The sectors the DOS fills, from sector 1 on."""
    n, done = 0, 0
    while done < len(dos):
        n += 1
        done += sector_length(n, size)
    return n


def disk(dos: bytes, layout: str, sectors: int, size: int) -> bytes:
    if len(dos) > MAX_DOS_BYTES:
        raise SystemExit(f"the DOS takes {len(dos)} bytes, more than {MAX_DOS_BYTES}")
    length = data_length(sectors, size)
    image = bytearray(length)
    image[0:len(dos)] = dos
    used = set(range(1, dos_sectors(dos, size) + 1)) | set(range(360, 369))

    if layout == "mydos":
        write_vtoc(image, sectors, size, used)
    else:
        top = 1023 if layout == "dos25" else 719
        if layout == "dos25":
            used |= {720, 1024}
        vtoc = bytearray(128)
        vtoc2 = bytearray(128)
        low = high = 0
        for s in range(1, top + 1):
            if s in used:
                continue
            if s < 720:
                vtoc[10 + s // 8] |= 0x80 >> (s & 7)
                low += 1
            else:
                high += 1
            if layout == "dos25" and s >= 48:
                vtoc2[(s - 48) // 8] |= 0x80 >> (s & 7)
        vtoc[0] = 2
        struct.pack_into("<HH", vtoc, 1, low + high, low)
        image[sector_offset(360, size):sector_offset(360, size) + 128] = vtoc
        if layout == "dos25":
            struct.pack_into("<H", vtoc2, 122, high)
            image[sector_offset(1024, size):sector_offset(1024, size) + 128] = vtoc2

    end = length
    if layout == "mydos":
        end = (len(image.rstrip(b"\0")) + 15) // 16 * 16
    return atr_header(length, size) + bytes(image[:end])


def main() -> None:
    binary, layout, sectors, size, out = sys.argv[1:6]
    if layout not in ("dos2", "dos25", "mydos"):
        raise SystemExit(f"unknown layout {layout}")
    with open(binary, "rb") as f:
        dos = f.read()
    with open(out, "wb") as f:
        f.write(disk(dos, layout, int(sectors), int(size)))


if __name__ == "__main__":
    main()
