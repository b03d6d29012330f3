#!/usr/bin/env python3
"""Reads a Windows program's resources (manifest, version information, icon)
straight from the PE file and checks them as the package promises:
  winres.py --version X.Y.Z --publisher TEXT --product TEXT [--version-only] FILE.exe...
Prints one line per program; exits 1 when one of them falls short."""
import argparse
import struct
import sys
import xml.etree.ElementTree as ET

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "Windows 7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "Windows 8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "Windows 8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "Windows 10 and 11",
}


class Pe:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("not a PE file (no MZ)")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("not a PE file (no PE signature)")
        sections, = struct.unpack_from("<H", data, pe + 6)
        optional_size, = struct.unpack_from("<H", data, pe + 20)
        optional = pe + 24
        magic, = struct.unpack_from("<H", data, optional)
        directories = optional + (112 if magic == 0x20B else 96)
        self.resource_rva, _ = struct.unpack_from("<II", data, directories + 2 * 8)
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            vsize, va, raw_size, raw = struct.unpack_from("<IIII", data, table + 40 * i + 8)
            self.sections.append((va, max(vsize, raw_size), raw))

    def offset(self, rva):
        for va, size, raw in self.sections:
            if va <= rva < va + size:
                return raw + rva - va
        raise ValueError("address 0x%x lies in no section" % rva)

    def resources(self):
        """{(type, name): bytes} of the first language of each resource;
        names are ints or strings."""
        if not self.resource_rva:
            return {}
        base = self.offset(self.resource_rva)
        found = {}

        def entries(at):
            named, ids = struct.unpack_from("<HH", self.data, base + at + 12)
            for i in range(named + ids):
                name, target = struct.unpack_from("<II", self.data, base + at + 16 + 8 * i)
                if name & 0x80000000:
                    p = base + (name & 0x7FFFFFFF)
                    length, = struct.unpack_from("<H", self.data, p)
                    name = self.data[p + 2:p + 2 + 2 * length].decode("utf-16-le")
                yield name, target

        for rtype, t in entries(0):
            for name, n in entries(t & 0x7FFFFFFF):
                for _, leaf in entries(n & 0x7FFFFFFF):
                    rva, size = struct.unpack_from("<II", self.data, base + leaf)
                    start = self.offset(rva)
                    found.setdefault((rtype, name), self.data[start:start + size])
        return found


def version_info(block):
    """(fixed file version, fixed product version, {string: value}) of a
    VS_VERSIONINFO block."""
    strings = {}
    fixed = None

    # Every node: length, value length, type, key, value, then its children
    # up to its length. Text values count in characters.
    def node(at):
        nonlocal fixed
        length, value_length, kind = struct.unpack_from("<HHH", block, at)
        stop = at + length
        key_end = at + 6
        while block[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = block[at + 6:key_end].decode("utf-16-le")
        p = (key_end + 2 + 3) & ~3
        if key == "VS_VERSION_INFO" and value_length >= 52:
            sig, _, fms, fls, pms, pls = struct.unpack_from("<IIIIII", block, p)
            if sig != 0xFEEF04BD:
                raise ValueError("VS_FIXEDFILEINFO has the wrong signature")
            fixed = ((fms >> 16, fms & 0xFFFF, fls >> 16, fls & 0xFFFF),
                     (pms >> 16, pms & 0xFFFF, pls >> 16, pls & 0xFFFF))
        value_bytes = 2 * value_length if kind == 1 else value_length
        if kind == 1 and value_length:
            strings[key] = block[p:p + value_bytes].decode("utf-16-le").rstrip("\0")
        p = (p + value_bytes + 3) & ~3
        while p < stop:
            p = node(p)
        return (stop + 3) & ~3

    node(0)
    if fixed is None:
        raise ValueError("no VS_FIXEDFILEINFO")
    return fixed[0], fixed[1], strings


def manifest_faults(text):
    faults = []
    root = ET.fromstring(text)

    def local(tag):
        return tag.rsplit("}", 1)[-1]

    def values(name):
        return [e for e in root.iter() if local(e.tag) == name]

    levels = [e.get("level") for e in values("requestedExecutionLevel")]
    if levels != ["asInvoker"]:
        faults.append("execution level %s, not asInvoker" % levels)
    awareness = [e.text.strip() for e in values("dpiAwareness") if e.text]
    if awareness != ["PerMonitorV2"]:
        faults.append("dpiAwareness %s, not PerMonitorV2" % awareness)
    aware = [e.text.strip() for e in values("dpiAware") if e.text]
    if aware != ["true/pm"]:
        faults.append("dpiAware %s, not true/pm" % aware)
    code_page = [e.text.strip() for e in values("activeCodePage") if e.text]
    if code_page != ["UTF-8"]:
        faults.append("activeCodePage %s, not UTF-8" % code_page)
    long_paths = [e.text.strip() for e in values("longPathAware") if e.text]
    if long_paths != ["true"]:
        faults.append("longPathAware %s, not true" % long_paths)
    listed = {e.get("Id", "").lower() for e in values("supportedOS")}
    for guid, name in SUPPORTED_OS.items():
        if guid not in listed:
            faults.append("%s not among the supported systems" % name)
    return faults


def icon_faults(resources):
    groups = [data for (t, _), data in resources.items() if t == RT_GROUP_ICON]
    if not groups:
        return ["no icon group"]
    reserved, kind, count = struct.unpack_from("<HHH", groups[0], 0)
    if kind != 1 or count == 0:
        return ["the icon group is empty"]
    faults = []
    sizes = []
    for i in range(count):
        width, _, _, _, _, _, _, icon_id = struct.unpack_from("<BBBBHHIH", groups[0], 6 + 14 * i)
        sizes.append(width or 256)
        if (RT_ICON, icon_id) not in resources:
            faults.append("icon %d of the group is missing" % icon_id)
    for size in (16, 32, 48):
        if size not in sizes:
            faults.append("no %dx%d icon" % (size, size))
    return faults


def version_faults(resources, version, publisher, product):
    block = resources.get((RT_VERSION, 1))
    faults = []
    if block is None:
        faults.append("no version information")
    else:
        file_version, product_version, strings = version_info(block)
        # The numbers are the release's: "0.2.0-dev+1a2b" is 0.2.0.0.
        release = version.split("-")[0]
        want = tuple(int(x) for x in (release.split(".") + ["0"] * 4)[:4])
        for what, got in (("file version", file_version), ("product version", product_version)):
            if got != want:
                faults.append("%s %s, not %s" % (what, ".".join(map(str, got)), version))
        expected = {"FileVersion": version, "ProductVersion": version,
                    "ProductName": product, "CompanyName": publisher}
        for key, value in expected.items():
            if strings.get(key) != value:
                faults.append("%s is %r, not %r" % (key, strings.get(key), value))
        if not strings.get("FileDescription"):
            faults.append("no FileDescription")
    return faults


def check(path, version, publisher, product, version_only):
    with open(path, "rb") as f:
        resources = Pe(f.read()).resources()
    faults = []
    if not version_only:
        manifest = resources.get((RT_MANIFEST, 1))
        if manifest is None:
            faults.append("no manifest")
        else:
            faults += manifest_faults(manifest)
    faults += version_faults(resources, version, publisher, product)
    if not version_only:
        faults += icon_faults(resources)
    return faults


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--version", required=True)
    parser.add_argument("--publisher", required=True)
    parser.add_argument("--product", required=True)
    parser.add_argument("--version-only", action="store_true",
                        help="the version information alone (an installer has a manifest of its own)")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    ok = True
    for path in args.files:
        faults = check(path, args.version, args.publisher, args.product, args.version_only)
        name = path.rsplit("/", 1)[-1]
        if faults:
            ok = False
            print("%s: %s" % (name, "; ".join(faults)))
        elif args.version_only:
            print("%s: version %s: OK" % (name, args.version))
        else:
            print("%s: manifest, version %s and icon: OK" % (name, args.version))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
