#!/usr/bin/env python3
"""Records the virtual phone's side of real installations and writes each as a
seed of the phone fuzzer (tests/fuzz/phone-corpus/).

orlix-flash talks to the virtual phone's USB route through a proxy that notes
every piece the phone sends, how many bytes the PC had sent by then, and when.
Since the PC's writes of an installation are known from its package, each
piece is given to the write it answers; pauses of 250 ms and more become
delayed empty reads, a closed link a hang-up. The packages are those of
phone_fuzzer.cpp, which must match them.

Run from the tree, after the host build of the two programs:
  cmake --preset native && cmake --build --preset native --target virtual-phone orlix-flash
  tests/fuzz/record-phone-seeds.py
A few recordings wait for the flasher's 10 s limit; the whole run takes about
a minute.
"""
import argparse
import bisect
import os
import select
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

BLOCK_SIZE = 540672
BLOCK_SIZE_NOSPR = 524288
CHUNK = 8192
LAYOUT_BLOCK = 460
DELAY_UNIT = 0.25
RECORDING_LIMIT = 60  # seconds; the longest recording waits about 12 s

# (flash.cfg, [(line's data file, bytes, nospr)]), in the order of phone_fuzzer.cpp.
PACKAGES = [
    ("misc raw 1m\nboot raw 1m boot.img\nlogo raw|nospr 64k logo.img\n",
     [("boot.img", BLOCK_SIZE + 100, False), ("logo.img", 3000, True)]),
    ("cache raw|nospr 1m cache.img\n", [("cache.img", BLOCK_SIZE_NOSPR, True)]),
    ("misc raw 1m\ndata ya|asize allsize\n", []),
]

# name: (package, the virtual phone's fault options)
SEEDS = {
    "clean-three-partitions": (0, []),
    "clean-one-full-block": (1, []),
    "clean-no-data": (2, []),
    "refused-layout": (0, ["--cfn-status", "2"]),
    "refused-block": (0, ["--ebk-status", "1:0=2"]),
    "refused-tail-block": (0, ["--ebk-status", "1:1=3"]),
    "refused-end": (0, ["--eof-status", "0"]),
    "odd-device-status": (1, ["--did-status", "0xFFFFFFFF"]),
    "noisy-markers": (0, [arg for step in ("rdy", "did", "cfn", "nxt", "ebk", "pfm", "eof")
                          for arg in ("--garbage", step)]),
    "split-markers": (0, ["--split-pause", "0.05"] + [
        arg for step in ("rdy", "did-status", "cfn", "nxt", "ebk-status", "pfm", "eof")
        for arg in ("--split", step)]),
    "hang-up-at-verdict": (0, ["--hangup", "cfn"]),
    "hang-up-at-tail-block": (0, ["--hangup", "ebk:1:1"]),
    "silent-phone": (0, ["--silent", "nxt:2"]),
    "silent-phone-with-filler": (0, ["--silent", "ebk:1:0", "--silence-filler", "1"]),
    "silent-verdict-then-hang-up": (0, ["--silent", "cfn", "--silence-hold", "2"]),
    "slow-verdict": (2, ["--cfn-delay", "12"]),
    "slow-block-request": (1, ["--delay", "nxt=9"]),
}


def write_ends(package):
    """Where each write of a complete installation ends in the PC's byte stream."""
    lengths = [1, 1, 1, 1, 4, LAYOUT_BLOCK]
    for _, size, nospr in PACKAGES[package][1]:
        block = BLOCK_SIZE_NOSPR if nospr else BLOCK_SIZE
        lengths.append(4)
        for offset in range(0, size, block):
            message = min(block, size - offset) + 4
            lengths.append(4)
            lengths += [min(CHUNK, message - piece) for piece in range(0, message, CHUNK)]
    ends, total = [], 0
    for length in lengths:
        total += length
        ends.append(total)
    return ends


def make_package(package, folder):
    config, images = PACKAGES[package]
    with open(os.path.join(folder, "flash.cfg"), "w") as f:
        f.write(config)
    for name, size, _ in images:
        with open(os.path.join(folder, name), "wb") as f:
            f.write(bytes(i * 7 % 251 for i in range(size)))


def wait_for_port(ready_file, phone):
    for _ in range(200):
        if os.path.exists(ready_file):
            words = open(ready_file).read().split()
            if len(words) == 3:
                return int(words[2])
        if phone.poll() is not None:
            break
        time.sleep(0.05)
    sys.exit("the virtual phone did not become ready")


def record_pieces(listener, phone_port, flasher):
    """Forwards one connection. Returns the phone's pieces as (PC bytes sent
    before it, time, bytes or None when the phone closed the link), and when
    the PC's stream reached each length."""
    listener.settimeout(30)
    pc, _ = listener.accept()
    phone = socket.create_connection(("127.0.0.1", phone_port))
    pc_bytes = 0
    reached = {0: time.monotonic()}
    pieces = []
    while True:
        readable, _, _ = select.select([pc, phone], [], [], 1)
        if not readable and flasher.poll() is not None:
            return pieces, reached
        if time.monotonic() - reached[0] > RECORDING_LIMIT:
            sys.exit("the installation did not end within %d s" % RECORDING_LIMIT)
        for source in readable:
            data = source.recv(65536)
            now = time.monotonic()
            if source is pc:
                if not data:
                    return pieces, reached
                pc_bytes += len(data)
                reached[pc_bytes] = now
                phone.sendall(data)
            else:
                pieces.append((pc_bytes, now, data or None))
                if not data:
                    return pieces, reached
                pc.sendall(data)


def delays(seconds):
    """A pause of the phone as delayed empty reads."""
    units = int(seconds / DELAY_UNIT)
    out = b""
    while units > 0:
        step = min(units, 63)
        out += bytes([0x40 + step])
        units -= step
    return out


def silence(writes):
    """Writes that pass without a reaction, in as few terminators as may be."""
    out = b""
    while writes > 0:
        run = min(writes, 64)
        out += bytes([0x80 + run - 1])
        writes -= run
    return out


def convert(package, pieces, reached):
    """The recording in the fuzzer's input format: a reaction to the first read,
    then one to each write of the PC."""
    ends = write_ends(package)
    reactions = {}
    hang_up = None
    previous = None
    for pc_bytes, when, data in pieces:
        if pc_bytes and pc_bytes not in ends:
            sys.exit("the phone answered in the middle of a write: the package does not match")
        index = bisect.bisect_right(ends, pc_bytes)
        events = reactions.setdefault(index, b"")
        start = previous[1] if previous and previous[0] == pc_bytes else reached[pc_bytes]
        events += delays(when - start)
        previous = (pc_bytes, when)
        if data is None:
            hang_up = index
            reactions[index] = events
            break
        for offset in range(0, len(data), 64):
            piece = data[offset:offset + 64]
            events += bytes([len(piece) - 1]) + piece
        reactions[index] = events
    # Every write the PC made gets its reaction, silence included; after a
    # hang-up the fuzzer's phone fails the writes by itself.
    written = bisect.bisect_right(ends, max(reached))
    last = hang_up if hang_up is not None else max(max(reactions, default=0), written)
    out = bytes([package])
    silent = 0
    for index in range(last + 1):
        if index in reactions or index == hang_up:
            out += silence(silent)
            silent = 0
            out += reactions.get(index, b"") + (b"\xc0" if index == hang_up else b"\x80")
        else:
            silent += 1
    return out + silence(silent)


def record(name, package, options, tools):
    with tempfile.TemporaryDirectory() as folder:
        make_package(package, folder)
        ready = os.path.join(folder, "ready")
        phone = subprocess.Popen(
            [tools.phone, "--tcp", "0", "--ready-file", ready, "--out",
             os.path.join(folder, "flashed")] + options,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        flasher = None
        try:
            port = wait_for_port(ready, phone)
            listener = socket.socket()
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            flasher = subprocess.Popen(
                [tools.flash, "--yes", "--port", "tcp:127.0.0.1:%d" % listener.getsockname()[1],
                 folder], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL)
            pieces, reached = record_pieces(listener, port, flasher)
            flasher.wait(timeout=RECORDING_LIMIT)
        finally:
            for process in (flasher, phone):
                if process is not None and process.poll() is None:
                    process.kill()
                    process.wait()
    seed = convert(package, pieces, reached)
    with open(os.path.join(tools.out, name), "wb") as f:
        f.write(seed)
    print("%-28s flasher exit %d, %d pieces, %d bytes" %
          (name, flasher.returncode, len(pieces), len(seed)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--phone", default=os.path.join(
        ROOT, "build/native/tools/virtual-phone/virtual-phone"))
    parser.add_argument("--flash", default=os.path.join(ROOT, "build/native/cli/orlix-flash"))
    parser.add_argument("--out", default=os.path.join(HERE, "phone-corpus"))
    parser.add_argument("names", nargs="*", help="seeds to record (default: all)")
    tools = parser.parse_args()
    os.makedirs(tools.out, exist_ok=True)
    for name in tools.names or SEEDS:
        package, options = SEEDS[name]
        record(name, package, options, tools)


if __name__ == "__main__":
    main()
