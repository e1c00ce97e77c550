#!/usr/bin/env python3
"""Writes an empty LumoDOS disk as an ATR file: the assembled DOS in the
first sectors and a freshly formatted DOS 2 family file system around it.

    make_lumodos_disk.py DOS.BIN LAYOUT SECTORS SECTOR_SIZE OUTPUT

LAYOUT is one of
  dos2   Atari DOS 2: VTOC in sector 360 with one bit for each sector 0-719
  dos25  Atari DOS 2.5 enhanced density: as dos2, and sector 1024 maps
         sectors 48-1023 (bytes 0-121) with the free count of 720-1023 in
         bytes 122-123; sector 720 stays in use as DOS 2.5 keeps it
  mydos  MyDOS: the VTOC code byte 2 on disks of up to 720 sectors and
         2 + ((sectors / 8) + 266) / 256 on larger ones, the VTOC spanning
         (code - 1) x 128 bytes in sectors growing down from 360, one bit
         for each sector of the disk

The DOS fills sectors 1, 2, 3 (128 bytes each) and the following sectors;
they, the VTOC sectors and the directory (361-368) are in use, every other
sector is free. The VTOC's total and free counts are the free sectors of the
empty disk. MyDOS disks are written without their zero tail (loading pads
it); the others in full."""
import struct
import sys

MAX_DOS_BYTES = 3072  # what the DOS detection reads of the boot area


def sector_length(n: int, size: int) -> int:
    return 128 if n <= 3 else size


def sector_offset(n: int, size: int) -> int:
    if size == 256:
        return (n - 1) * 128 if n <= 3 else 384 + (n - 4) * 256
    return (n - 1) * size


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
    data_length = 384 + (sectors - 3) * 256 if size == 256 else sectors * size
    image = bytearray(data_length)
    image[0:len(dos)] = dos
    used = set(range(1, dos_sectors(dos, size) + 1)) | set(range(360, 369))

    if layout == "mydos":
        code = 2 if sectors <= 720 else 2 + ((sectors // 8) + 266) // 256
        vtoc_bytes = 128 if code <= 2 else (code - 1) * 128
        vtoc_sectors = max(1, -(-vtoc_bytes // size))
        used |= {360 - i for i in range(vtoc_sectors)}
        vtoc = bytearray(vtoc_sectors * size)  # joined, sector 360 first
        free = 0
        for s in range(1, sectors + 1):
            if s not in used:
                p = 10 + s // 8
                if p >= len(vtoc):
                    raise SystemExit("the bitmap does not fit the VTOC")
                vtoc[p] |= 0x80 >> (s & 7)
                free += 1
        vtoc[0] = code
        struct.pack_into("<HH", vtoc, 1, free, free)
        for i in range(vtoc_sectors):
            at = sector_offset(360 - i, size)
            image[at:at + size] = vtoc[i * size:(i + 1) * size]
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

    paragraphs = data_length // 16
    header = struct.pack("<BBHHB9x", 0x96, 0x02, paragraphs & 0xFFFF, size, paragraphs >> 16)
    end = data_length
    if layout == "mydos":
        end = (len(image.rstrip(b"\0")) + 15) // 16 * 16
    return header + bytes(image[:end])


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
