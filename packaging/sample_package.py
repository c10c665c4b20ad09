#!/usr/bin/env python3
"""Writes the sample package: a flash.cfg with every kind of partition size
and flag, its images (the same bytes on every run) and one Android sparse
image made by img2simg.

Usage: sample_package.py OUT_FOLDER IMG2SIMG
"""
import os
import random
import subprocess
import sys

CONFIG = """\
; A sample package for rehearsals: orlix-check --rehearse kestrel-package
; name     type|flags    size            data file
misc       raw           64k             ; no data, the phone keeps 64 KiB
boot       raw|boot      filesize        boot.img
recovery   wph|hr        1m              recovery.img
system     ya|ro         filesize        system.img   ; an Android sparse image
cache      raw|nospr     2b              cache.img    ; 2 x 128 KiB: cut to its size
vendor     sqfs|nors     filesize+64k    vendor.img
persist    ab            2560            ; a size in bytes, no data
userdata   ab|asize      allsize         ; the rest of the flash
"""


def data(seed, size):
    return random.Random(seed).randbytes(size)


def main():
    out, img2simg = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "flash.cfg"), "w", newline="\r\n") as f:
        f.write(CONFIG)
    images = {
        "boot.img": data(1, 70000),
        "recovery.img": data(2, 100000),
        "cache.img": data(3, 300000),
        "vendor.img": data(4, 40000),
    }
    with open(os.path.join(out, "Readme.txt"), "w", newline="\r\n") as f:
        f.write("A sample Kestrel package, made to rehearse an installation with\n"
                "orlix-check --rehearse against the virtual phone. It is no system\n"
                "for a real phone.\n")
    for name, payload in images.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(payload)
    # Mostly zeros with islands of data, 1 MiB expanded.
    system = bytearray(1 << 20)
    for at in (0, 300000, 1000000):
        system[at:at + 20000] = data(at, 20000)
    raw = os.path.join(out, "system.raw")
    with open(raw, "wb") as f:
        f.write(system)
    subprocess.run([img2simg, raw, os.path.join(out, "system.img")], check=True)
    os.remove(raw)


if __name__ == "__main__":
    main()
