#!/usr/bin/env python3
"""Writes the seed corpus: real layouts behind the fuzz target's file header."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

FILE, DIRECTORY, MISSING, LOCKED, GONE, PIPE, DEVICE = 2, 1, 0, 3, 4, 6, 7


def header(chunk=0, cannot_open=False, fail_at=None, outcomes=None):
    outcomes = outcomes or [(FILE, 2345678), (FILE, 150000000), (FILE, 5 << 30), (DIRECTORY, 0)]
    flags = (1 if cannot_open else 0) | (2 if fail_at is not None else 0)
    data = bytes([chunk, flags, (fail_at or 0) // 8])
    for kind, size in outcomes:
        data += bytes([kind]) + struct.pack('<Q', size)
    return data


EXAMPLE = (b"; example layout\nmisc raw 1m\nboot raw|boot 5m boot.img ; kernel\n"
           b"system ya|RO filesize+16m system.img\n\ncache ya 2560b\ndata ya|asize allsize\n")

SEEDS = {
    'worked-example': header() + EXAMPLE,
    'worked-example-crlf-bytewise': header(chunk=1) + EXAMPLE.replace(b'\n', b'\r\n') + b'\x1a tail',
    'every-keyword': header(chunk=7) + (
        b"a wph|nospr 1k0 a.img\nb sqfs|ro|asize allsize b.img\nc ab|nors filesize+ c.img\n"
        b"d raw|hr|boot filesize\x0b+\x0c2b d.img five\ne YA|ASIZE 4294967295\n"),
    'long-line': header() + b";" + b"x" * 254 + b"misc raw 1m\n" + b"y" * 255 + b"\n",
    'sixteen': header(chunk=3) + b"".join(b"p%d raw %dk\n" % (i, i + 1) for i in range(17)),
    'read-fails': header(fail_at=24) + EXAMPLE,
    'locked-and-gone': header(outcomes=[(LOCKED, 1), (GONE, 2), (MISSING, 0), (FILE, 0xFFFFFFFF)]) +
                       b"a raw|asize filesize+1 a\nb raw 1m b\nc raw 1m c\nd raw 1m dd\n",
    'byte-order-mark': header(chunk=2) + b"\xef\xbb\xbf; layout\r\nmisc rwa 1m\nboot raw|bot 5m boot.img\n",
    'pipe-and-device': header(outcomes=[(PIPE, 0), (DEVICE, 0), (FILE, 10), (FILE, 20)]) +
                       b"a raw 1m a\nb raw 1m b\nc raw 1m c\nd raw 1m dd\n",
}

for name, data in SEEDS.items():
    with open(os.path.join(HERE, 'corpus', name), 'wb') as f:
        f.write(data)
