"""The MyDOS free-sector map and the ATR container, shared by the scripts that
write empty template disks.

MyDOS conventions: the VTOC code byte is 2 on a disk of up to 720 sectors,
with a VTOC of one sector. On larger disks it is 2 + the number of 256-byte
units the bitmap needs, ((sectors / 8) + 266) / 256, and the VTOC spans
(code - 2) x 256 bytes: pairs of 128-byte sectors or single 256-byte sectors,
growing down from 360. Its free-sector bitmap starts at byte 10 and runs on
across those sectors: the bit 0x80 >> (s & 7) of byte 10 + s / 8 is set when
sector s is free. Bytes 1-2 of the VTOC give the usable sectors, bytes 3-4
the free ones (the same on an empty disk)."""
import struct


def data_length(sectors: int, size: int) -> int:
    """Bytes of sector data in an ATR file: on 256-byte disks the three boot
    sectors are stored with 128 bytes each."""
    return 384 + (sectors - 3) * 256 if size == 256 else sectors * size


def sector_offset(n: int, size: int) -> int:
    if size == 256:
        return (n - 1) * 128 if n <= 3 else 384 + (n - 4) * 256
    return (n - 1) * size


def atr_header(length: int, size: int) -> bytes:
    paragraphs = length // 16
    return struct.pack("<BBHHB9x", 0x96, 0x02, paragraphs & 0xFFFF, size, paragraphs >> 16)


def write_vtoc(image: bytearray, sectors: int, size: int, used: set) -> None:
    """Writes the VTOC of an empty disk into image: every sector not in used
    (nor one of the VTOC's own sectors, which are added to used) is free."""
    code = 2 if sectors <= 720 else 2 + ((sectors // 8) + 266) // 256
    vtoc_bytes = size if code <= 2 else (code - 2) * 256
    vtoc_sectors = max(1, -(-vtoc_bytes // size))
    used |= {360 - i for i in range(vtoc_sectors)}
    vtoc = bytearray(vtoc_sectors * size)  # joined, sector 360 first
    free = 0
    for s in range(1, sectors + 1):
        if s in used:
            continue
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
