#!/usr/bin/env python3
"""Writes devicelist.reg: 200 enumeration instances of the box's ids, as a
service machine collects them over the years. 20 are on serial ports that
exist now, 20 are bound to libusbK (the USB boxes the benchmark attaches),
the rest were attached once and are gone."""

import sys

ENUM = r"HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Enum\USB\VID_0403&PID_6002"
COMM = r"HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM"


def multi_sz(*items):
    data = "".join(s + "\0" for s in items) + "\0"
    raw = data.encode("utf-16-le")
    return "hex(7):" + ",".join("%02x" % b for b in raw)


def main(path):
    out = ["Windows Registry Editor Version 5.00", ""]
    comm = [(r"\Device\Serial0", "COM1"), (r"\Device\Serial1", "COM2")]
    for i in range(200):
        libusbk = i % 10 == 5
        inst = ("USBK%04d" % (i // 10)) if libusbk else ("QIR%06X" % (0x1A2B00 + i * 37))
        port = "COM%d" % (3 + i)
        if i % 10 == 0:
            comm.append((r"\Device\USBSER%03d" % i, port))
        key = ENUM + "\\" + inst
        out.append("[%s]" % key)
        out.append('"DeviceDesc"="USB Serial Device"')
        out.append('"LocationInformation"="Port_#0001.Hub_#0004"')
        out.append('"Capabilities"=dword:00000084')
        out.append('"HardwareID"=' + multi_sz(r"USB\VID_0403&PID_6002&REV_0100",
                                             r"USB\VID_0403&PID_6002"))
        out.append('"ClassGUID"="{4d36e978-e325-11ce-bfc1-08002be10318}"')
        out.append('"Service"="%s"' % ("libusbK" if libusbk else "usbser"))
        if not libusbk:
            out.append('"FriendlyName"="USB Serial Device (%s)"' % port)
        out.append('"ConfigFlags"=dword:00000000')
        out.append("")
        if not libusbk:
            out.append("[%s\\Device Parameters]" % key)
            out.append('"PortName"="%s"' % port)
            out.append("")
    out.append("[%s]" % COMM)
    out.extend('"%s"="%s"' % (name.replace("\\", "\\\\"), port) for name, port in comm)
    out.append("")
    with open(path, "w", newline="\r\n") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "devicelist.reg")
