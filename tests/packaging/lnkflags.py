#!/usr/bin/env python3
"""Whether a Windows shortcut (.lnk) runs its program as administrator: the
RunAsUser bit of the ShellLinkHeader's LinkFlags.
  lnkflags.py (--elevated|--plain) FILE.lnk...
Prints one line per shortcut; exits 1 when one is not as expected."""
import struct
import sys
import uuid

HEADER_SIZE = 0x4C
LINK_CLSID = uuid.UUID("00021401-0000-0000-c000-000000000046")
RUN_AS_USER = 0x00002000


def link_flags(path):
    with open(path, "rb") as f:
        header = f.read(HEADER_SIZE)
    if len(header) < HEADER_SIZE or struct.unpack_from("<I", header, 0)[0] != HEADER_SIZE:
        raise ValueError("%s: no ShellLinkHeader" % path)
    if uuid.UUID(bytes_le=header[4:20]) != LINK_CLSID:
        raise ValueError("%s: not a shell link (CLSID)" % path)
    return struct.unpack_from("<I", header, 20)[0]


def main(argv):
    if len(argv) < 3 or argv[1] not in ("--elevated", "--plain"):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    want = argv[1] == "--elevated"
    ok = True
    for path in argv[2:]:
        elevated = bool(link_flags(path) & RUN_AS_USER)
        name = path.rsplit("/", 1)[-1]
        print("%s: %s" % (name, "runs as administrator" if elevated else "runs as the user"))
        ok &= elevated == want
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
