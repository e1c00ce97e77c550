#!/usr/bin/env python3
"""Writes an empty MyDOS-format disk as an ATR file (no DOS files on it).

    make_blank_mydos.py SECTORS SECTOR_SIZE OUTPUT

MyDOS conventions: the VTOC code byte is 2 on a disk of up to 720 sectors,
with a VTOC of one sector. On larger disks it is 2 + the number of 256-byte
units the bitmap needs, ((sectors / 8) + 266) / 256, and the VTOC spans
(code - 2) x 256 bytes: pairs of 128-byte sectors or single 256-byte sectors,
growing down from 360. Its free-sector bitmap starts at byte 10 and runs on
across those sectors: the bit 0x80 >> (s & 7) of byte 10 + s / 8 is set when
sector s is free. Boot sectors 1-3, the VTOC sectors and the root directory (361-368) are
in use; sector 720 is an ordinary sector. Bytes 1-2 of the VTOC give the
usable sectors, bytes 3-4 the free ones (the same on an empty disk).

The boot sector starts with "M" as MyDOS boot sectors do; booting the disk
fails cleanly (the boot code returns with carry set), as a disk without DOS
should. The ATR file omits the zero tail of the disk; loading it pads the
declared size with zeros."""
import struct
import sys


def blank(sectors: int, size: int) -> bytes:
    code = 2 if sectors <= 720 else 2 + ((sectors // 8) + 266) // 256
    vtoc_bytes = size if code <= 2 else (code - 2) * 256
    vtoc_sectors = max(1, -(-vtoc_bytes // size))
    length = lambda n: 128 if size == 256 and n <= 3 else size
    offset = lambda n: (n - 1) * 128 if size == 256 and n <= 3 else (
        384 + (n - 4) * 256 if size == 256 else (n - 1) * size)
    data_length = 384 + (sectors - 3) * 256 if size == 256 else sectors * size
    disk = bytearray(data_length)

    used = set(range(1, 4)) | set(range(361, 369))
    used |= {360 - i for i in range(vtoc_sectors)}
    vtoc = bytearray(vtoc_sectors * size)  # joined, sector 360 first
    free = 0
    for s in range(1, sectors + 1):
        if s in used:
            continue
        p = 10 + s // 8
        if p >= len(vtoc):
            raise SystemExit("bitmap does not fit the VTOC")
        vtoc[p] |= 0x80 >> (s & 7)
        free += 1
    vtoc[0] = code
    struct.pack_into("<HH", vtoc, 1, free, free)
    for i in range(vtoc_sectors):
        n = 360 - i
        disk[offset(n):offset(n) + size] = vtoc[i * size:(i + 1) * size]

    # Boot sector: "M", 3 boot sectors loaded at $0700, then SEC / RTS at
    # the boot entry ($0706): no DOS to start.
    boot = bytearray(length(1))
    boot[0:6] = bytes([0x4D, 3, 0x00, 0x07, 0x06, 0x07])
    boot[6:8] = bytes([0x38, 0x60])
    disk[0:len(boot)] = boot

    paragraphs = data_length // 16
    header = struct.pack("<BBHHB9x", 0x96, 0x02, paragraphs & 0xFFFF, size, paragraphs >> 16)
    end = len(disk.rstrip(b"\0"))
    end = (end + 15) // 16 * 16
    return header + bytes(disk[:end])


def main() -> None:
    sectors, size, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    with open(out, "wb") as f:
        f.write(blank(sectors, size))


if __name__ == "__main__":
    main()
