#!/usr/bin/env python3
"""Writes the seed corpus of the firmware fuzz targets (fuzz/corpus/<target>/).
Small valid inputs of each reader, so the fuzzer starts from the shapes the
readers accept. Run again only to change the seeds; commit its output."""
import gzip
import os
import struct

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def put(target, name, data):
    os.makedirs(os.path.join(root, target), exist_ok=True)
    with open(os.path.join(root, target, name), "wb") as f:
        f.write(data)


def record(rtype, address, data):
    body = bytes([len(data), address >> 8, address & 0xFF, rtype]) + bytes(data)
    return ":" + (body + bytes([(-sum(body)) & 0xFF])).hex().upper() + "\r\n"


# Intel HEX: segment and linear addresses, start records, a long record.
put("hex_reader", "linear.hex", (record(4, 0, [0, 0x20]) + record(0, 0, [0xAA, 3, 0xBB, 7]) +
                                 record(5, 0, [0, 0, 1, 0]) + ":00000001FF\r\n").encode())
put("hex_reader", "segment.hex", (record(2, 0, [0x10, 0]) + record(0, 0xFFF0, list(range(16))) +
                                  record(3, 0, [0, 0, 0, 0]) + ":00000001FF\n").encode())
put("hex_reader", "long.hex", (record(0, 0x100, list(range(255))) + ":00000001FF\n").encode())


def bits_le(bits):
    out = bytearray((len(bits) + 7) // 8)
    for i, b in enumerate(bits):
        if b:
            out[i // 8] |= 1 << (i % 8)
    return bytes(out)


def huffman(codes, text):
    out = struct.pack(">III", 0x61F61C56, len(codes), len(text))
    for sym in sorted(codes):
        code = codes[sym]
        out += bytes([sym, len(code)]) + bits_le([c == "1" for c in code])
    return out + bits_le([c == "1" for ch in text for c in codes[ch]])


codes = {ord("a"): "0", ord("b"): "10", ord("c"): "110", ord("d"): "111"}
put("huffman", "abcd.huf", huffman(codes, b"abacabadabacaba"))
put("huffman", "one.huf", huffman({0x42: "1"}, b"BBBBBBBB"))
put("huffman", "empty.huf", huffman({}, b""))

text = b"(>)3.07( firmware image text " * 20
put("gunzip", "text.gz", gzip.compress(text, mtime=0))
put("gunzip", "two.gz", gzip.compress(b"first", mtime=0) + gzip.compress(b"second", mtime=0))

put("version_marker", "narrow", b"\x01\x02junk(>)3.07(tail")
put("version_marker", "wide", b"xx" + "(>)12.345(".encode("utf-16-le") + b"\x00\x00")
put("version_marker", "trailing", b"\x11" * 30 + b"\x002.15\x00")
put("version_marker", "jbc", b"JBC\x00USERCODE\x0000000310\x00program")
put("version_marker", "userid", b"top;UserID=0x00000205;")

pre = bytes([0xFF, 0xFF, 0xBD, 0xB3, 0xFF, 0xFF, 0xFF, 0xFF])
frames = bytes([0x82, 0x91, 0, 2]) + bytes((848 // 8 + 3) * 2)
put("bitstream_walk", "usercode", pre + bytes([0xE2, 0, 0, 0, 0x41, 0x11, 0x20, 0x43]) + frames +
    bytes([0xFF] * 8) + bytes([0xB2, 0, 0, 1]) + bytes(11) + bytes([0xC2, 0, 0, 0, 0, 0, 2, 5]))
put("bitstream_walk", "noops", pre + bytes([0xFF] * 48) + bytes([0xC2, 0, 0, 0, 1, 2, 3, 4]))
