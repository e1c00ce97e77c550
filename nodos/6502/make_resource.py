#!/usr/bin/env python3
"""Turns assembled NoDOS 6502 programs into the plugin's resources.

  make_resource.py loader B at0400.bin at0500.bin at0400.lbl out
      A loader: its B boot sectors assembled at $0400, followed by the
      trailer the plugin reads (relocations found by comparing the build at
      $0500, patch offsets and resident addresses from the labels). The check
      byte is set so that the boot area XORs to $5A.
  make_resource.py template prog.bin prog.lbl out label...
      An INIT template: one byte of code length, the code, then the offset of
      each named label from the start of the code, one byte each.
  make_resource.py plain prog.bin out [size]
      The bytes as they are; with a size, the program must have exactly it.

Any size or layout problem ends the build with a message.
"""
import sys


def fail(message):
    sys.exit("make_resource: " + message)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def labels(path):
    result = {}
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 3 and parts[0] == "al":
                result[parts[2].lstrip(".")] = int(parts[1], 16)
    return result


def word(value):
    return bytes([value & 0xFF, (value >> 8) & 0xFF])


def loader(b, low_path, high_path, label_path, out):
    boot, moved, names = read(low_path), read(high_path), labels(label_path)
    size = b * 128
    if len(boot) != size or len(moved) != size:
        fail(f"{low_path}: {len(boot)} bytes, the {b} boot sectors hold {size}")
    if boot[0] != 0 or boot[1] != b or boot[-5:] != b"NoDOS":
        fail(f"{low_path}: boot header or signature wrong")
    relocations = []
    for offset, (x, y) in enumerate(zip(boot, moved)):
        if x != y:
            if (x + 1) & 0xFF != y:
                fail(f"{low_path}: byte {offset} moves by {y - x}, not by one page")
            relocations.append(offset)
    if len(relocations) > 255:
        fail(f"{low_path}: {len(relocations)} relocations, at most 255")

    def need(name):
        if name not in names:
            fail(f"{label_path}: no label {name}")
        return names[name]

    def offset(name):
        value = need(name) - 0x0400
        if not 0 <= value < 256:
            fail(f"{low_path}: {name} at boot offset {value}, must lie in the first page")
        return value

    image = need("resimg") - 0x0400
    resident = need("resstart")
    sector = need("sector")
    spin = "spincall" in names
    trailer = bytearray([len(relocations)])
    for r in relocations:
        trailer += word(r)
    trailer.append(offset("flash"))
    trailer.append(offset("resume"))
    trailer += word(sector)
    trailer.append((resident - 1) & 0xFF)
    trailer += word(need("reentry"))
    trailer.append(offset("spincall") if spin else 0)
    trailer += word(need("spinner") + 1 if spin else 0)
    trailer += word(image + sector - resident)
    trailer += word(need("barcell") if spin else 0)

    area = bytearray(boot)
    area[size - 6] = 0
    check = 0x5A
    for value in area:
        check ^= value
    area[size - 6] = check
    with open(out, "wb") as f:
        f.write(bytes(area) + bytes(trailer))


def template(bin_path, label_path, out, points):
    code, names = read(bin_path), labels(label_path)
    if not code or len(code) > 255:
        fail(f"{bin_path}: {len(code)} bytes of code")
    if "__MAIN_START__" not in names:
        fail(f"{label_path}: no __MAIN_START__")
    origin = names["__MAIN_START__"]
    table = bytearray()
    for name in points:
        if name not in names:
            fail(f"{label_path}: no label {name}")
        value = names[name] - origin
        if not 0 <= value <= len(code):
            fail(f"{bin_path}: label {name} outside the code")
        table.append(value)
    with open(out, "wb") as f:
        f.write(bytes([len(code)]) + code + bytes(table))


def plain(bin_path, out, size):
    code = read(bin_path)
    if size is not None and len(code) != size:
        fail(f"{bin_path}: {len(code)} bytes, must be {size}")
    with open(out, "wb") as f:
        f.write(code)


def main(args):
    if len(args) == 6 and args[0] == "loader":
        loader(int(args[1]), args[2], args[3], args[4], args[5])
    elif len(args) >= 4 and args[0] == "template":
        template(args[1], args[2], args[3], args[4:])
    elif len(args) in (3, 4) and args[0] == "plain":
        plain(args[1], args[2], int(args[3]) if len(args) == 4 else None)
    else:
        fail("usage: see the top of this script")


if __name__ == "__main__":
    main(sys.argv[1:])
