#!/usr/bin/env python3
"""The phone's side of an ACM gadget for the settle, in the guest of
tools/usb-vm: it says "RDY!", "DID!" and status 1 before the installer opens,
which taken for answers would bring "CFG!" at once, then starts orlix-flash
--port HOST_TTY and listens for 4.5 s. Passes when the installer's first
bytes, "STR!" and nothing more, come 2 s or later after its start, and Ctrl+C
then ends it with 130. The kernel may echo the early bytes back while its open
is still under way, before any program can make the terminal raw: that echo
comes at the open and is told apart.
  settle_check.py ORLIX_FLASH PACKAGE GADGET_TTY HOST_TTY
"""
import os
import select
import signal
import subprocess
import sys
import time
import tty

STALE = b"RDY!DID!\x01\x00\x00\x00"
# The terminal's echo of them: as they are, or control bytes as ^A and ^@.
ECHOES = (STALE, b"RDY!DID!^A^@^@^@")


def main():
    flash, package, gadget_tty, host_tty = sys.argv[1:]
    side = os.open(gadget_tty, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    tty.setraw(side)
    os.write(side, STALE)
    start = time.monotonic()
    run = subprocess.Popen([flash, "--yes", "--port", host_tty, package],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    heard = []  # (seconds since the start, bytes)
    while time.monotonic() - start < 4.5:
        if select.select([side], [], [], 0.05)[0]:
            heard.append((time.monotonic() - start, os.read(side, 256)))
    run.send_signal(signal.SIGINT)
    status = run.wait(timeout=20)
    for at, data in heard:
        print(f"settle: {at:.2f} s after orlix-flash started, the phone heard {data!r}")
    print(f"settle: Ctrl+C ended orlix-flash with {status}")

    # The echo, if any, is the first bytes heard; the rest came in its own
    # pieces after it.
    sent = b"".join(data for _, data in heard)
    for echo in ECHOES:
        if sent.startswith(echo):
            print("settle: the kernel echoed the early bytes at the open")
            sent = sent[len(echo):]
            while heard and len(b"".join(data for _, data in heard)) > len(sent):
                heard.pop(0)
            break
    problems = []
    if sent != b"STR!":
        problems.append(f"orlix-flash sent {sent!r}, not only STR!")
    if heard and heard[0][0] < 2.0:
        problems.append(f"its first byte came {heard[0][0]:.2f} s after its start")
    if status != 130:
        problems.append(f"Ctrl+C ended it with {status}, not 130")
    for problem in problems:
        print("settle: " + problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
