#!/usr/bin/env python3
"""A loopback serial line for the Windows-side tests: a pseudo-terminal
linked at the given path (a Wine prefix's dosdevices/comN) that sends back
every byte it receives. Runs until killed."""
import os
import pty
import select
import sys
import tty

def main():
    link = sys.argv[1]
    master, slave = pty.openpty()
    # Raw, so the line discipline neither echoes nor rewrites what passes.
    tty.setraw(slave)
    if os.path.lexists(link):
        os.unlink(link)
    os.symlink(os.ttyname(slave), link)
    # Holding the slave open keeps the master readable between the tests'
    # opens and closes.
    while True:
        select.select([master], [], [])
        data = os.read(master, 4096)
        os.write(master, data)

if __name__ == "__main__":
    main()
