#!/usr/bin/env python3
"""Zips a folder the same way every time: entries sorted by name, every
time stamp the one given (the commit's, as SOURCE_DATE_EPOCH), fixed
permissions and no owner, so the same files make the same bytes whatever
the files' own times, the machine's time zone or umask.

  repro-zip.py --epoch SECONDS BASE FOLDER OUT.zip

The entries are FOLDER and everything under it, named relative to BASE."""

import argparse
import os
import sys
import time
import zipfile


def entries(base, folder):
    """(archive name, path) of FOLDER and all below it, sorted by name."""
    out = []
    for root, dirs, files in os.walk(os.path.join(base, folder)):
        rel = os.path.relpath(root, base).replace(os.sep, "/")
        out.append((rel + "/", root))
        for f in files:
            out.append((rel + "/" + f, os.path.join(root, f)))
    return sorted(out)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--epoch", type=int, required=True)
    parser.add_argument("base")
    parser.add_argument("folder")
    parser.add_argument("out")
    args = parser.parse_args()
    # A zip file's times are local times to the second's half, from 1980 on.
    stamp = time.gmtime(max(args.epoch, 315532800))[:6]
    tmp = args.out + ".part"
    with zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        for name, path in entries(args.base, args.folder):
            info = zipfile.ZipInfo(name, stamp)
            info.create_system = 3  # Unix, so the permissions below are read
            if name.endswith("/"):
                info.external_attr = (0o40755 << 16) | 0x10
                z.writestr(info, b"")
            else:
                info.external_attr = 0o100644 << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                with open(path, "rb") as f:
                    z.writestr(info, f.read(), compress_type=zipfile.ZIP_DEFLATED, compresslevel=9)
    os.replace(tmp, args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
