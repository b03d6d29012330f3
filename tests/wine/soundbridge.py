#!/usr/bin/env python3
"""Hands what Wine plays to the simulated boxes' ears.

usage: soundbridge.py FIFO INLET_FOLDER RATE

ALSA's default device in the test run writes raw 16-bit mono samples at
RATE into FIFO (a `file` plugin over `null`). Each time the device is opened
and something arrives, this sends the boxes one stream as the Linux player
does (qir/platform/linux/SoundInlet.h): a Start, the samples in blocks of
20 ms paced in real time, an End when the device is closed. Reading only at
that pace keeps the pipe full, so Wine, which sees a device that never
waits, cannot run ahead of the sound by more than the pipe holds.
"""
import fcntl
import os
import socket
import struct
import sys
import time

BLOCK_MS = 20
START, SAMPLES, END = 1, 2, 3
F_SETPIPE_SZ = 1031


def packet(kind, stream, rate, sequence, samples=b""):
    return b"QIRS" + bytes([kind, 0, 0, 0]) + struct.pack("<III", stream, rate, sequence) + samples


class Boxes:
    def __init__(self, folder):
        self.folder = folder
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.addresses = []

    def start(self, data):
        # The boxes listening now; a socket file with no box behind it refuses.
        self.addresses = []
        try:
            names = [n for n in os.listdir(self.folder) if n.endswith(".sock")]
        except OSError:
            names = []
        for name in names:
            path = os.path.join(self.folder, name)
            try:
                self.sock.sendto(data, path)
                self.addresses.append(path)
            except OSError:
                pass

    def send(self, data):
        for path in self.addresses:
            try:
                self.sock.sendto(data, path)
            except OSError:
                pass


def read_block(fd, size):
    """Up to `size` bytes, fewer only at the end of the stream."""
    out = b""
    while len(out) < size:
        chunk = os.read(fd, size - len(out))
        if not chunk:
            break
        out += chunk
    return out


def serve_one(fifo, boxes, rate, stream):
    fd = os.open(fifo, os.O_RDONLY)
    try:
        try:
            fcntl.fcntl(fd, F_SETPIPE_SZ, 4096)
        except OSError:
            pass
        block = rate * BLOCK_MS // 1000 * 2
        data = read_block(fd, block)
        if len(data) < 2:
            return None  # opened and closed without a sound (a probe)
        boxes.start(packet(START, stream, rate, 0))
        t0 = time.monotonic()
        sequence = 0
        while len(data) >= 2:
            data = data[: len(data) // 2 * 2]
            delay = t0 + sequence * BLOCK_MS / 1000 - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            boxes.send(packet(SAMPLES, stream, rate, sequence, data))
            sequence += 1
            data = read_block(fd, block)
        delay = t0 + sequence * BLOCK_MS / 1000 - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        boxes.send(packet(END, stream, rate, sequence))
        return sequence * BLOCK_MS / 1000, len(boxes.addresses)
    finally:
        os.close(fd)


def main():
    fifo, folder, rate = sys.argv[1], sys.argv[2], int(sys.argv[3])
    boxes = Boxes(folder)
    stream = (os.getpid() * 2654435761) & 0xFFFFFFFF
    while True:
        stream = (stream + 1) & 0xFFFFFFFF
        played = serve_one(fifo, boxes, rate, stream)
        if played:
            print(f"soundbridge: {played[0]:.2f} s to {played[1]} box(es)", flush=True)


if __name__ == "__main__":
    main()
