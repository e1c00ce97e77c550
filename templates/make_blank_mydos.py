#!/usr/bin/env python3
"""Writes an empty MyDOS-format disk as an ATR file (no DOS files on it).

    make_blank_mydos.py SECTORS SECTOR_SIZE OUTPUT

The MyDOS VTOC is written by mydos_vtoc.py. Boot sectors 1-3, the VTOC
sectors and the root directory (361-368) are in use; sector 720 is an
ordinary sector.

The boot sector starts with "M" as MyDOS boot sectors do; booting the disk
fails cleanly (the boot code returns with carry set), as a disk without DOS
should. The ATR file omits the zero tail of the disk; loading it pads the
declared size with zeros."""
import sys

from mydos_vtoc import atr_header, data_length, write_vtoc


def blank(sectors: int, size: int) -> bytes:
    length = data_length(sectors, size)
    disk = bytearray(length)
    write_vtoc(disk, sectors, size, set(range(1, 4)) | set(range(361, 369)))

    # Boot sector: "M", 3 boot sectors loaded at $0700, then SEC / RTS at
    # the boot entry ($0706): no DOS to start.
    boot = bytearray(128)
    boot[0:6] = bytes([0x4D, 3, 0x00, 0x07, 0x06, 0x07])
    boot[6:8] = bytes([0x38, 0x60])
    disk[0:len(boot)] = boot

    end = len(disk.rstrip(b"\0"))
    end = (end + 15) // 16 * 16
    return atr_header(length, size) + bytes(disk[:end])


def main() -> None:
    sectors, size, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    with open(out, "wb") as f:
        f.write(blank(sectors, size))


if __name__ == "__main__":
    main()
