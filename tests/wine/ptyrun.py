#!/usr/bin/env python3
"""Runs a command on a pseudo-terminal and prints what its screen showed.

Wine gives a console program started on a terminal a console of its own
(conhost), which draws onto the terminal; what arrives is that console's
text. The terminal's other control sequences are left out; the text is printed
as UTF-8 and the command's exit status is returned.
usage: ptyrun.py SECONDS COMMAND...
"""
import os
import pty
import re
import select
import subprocess
import sys
import time

limit = float(sys.argv[1])
master, slave = pty.openpty()
child = subprocess.Popen(sys.argv[2:], stdin=slave, stdout=slave, stderr=slave, close_fds=True)
os.close(slave)
screen = b""
end = time.monotonic() + limit
while time.monotonic() < end:
    ready, _, _ = select.select([master], [], [], max(0.0, end - time.monotonic()))
    if not ready:
        break
    try:
        piece = os.read(master, 65536)
    except OSError:  # the last holder of the terminal's far end is gone
        break
    if not piece:
        break
    screen += piece
if child.poll() is None:
    child.kill()
status = child.wait()
# A run of blanks may arrive as a cursor move to the right.
text = re.sub(rb"\x1b\[(\d*)C", lambda m: b" " * int(m.group(1) or 1), screen)
text = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", text).replace(b"\r", b"")
sys.stdout.write(text.decode("utf-8", "replace"))
sys.exit(status)
