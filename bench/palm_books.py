#!/usr/bin/env python3
# The read time of the other Palm books against a PalmDOC database of the
# same text: the first 1 MB of a text as PalmDOC (written by the program),
# as zTXT (--ztxt) and as an eReader book (zlib records, built here by the
# format's notes), each read back with -d; the fastest of the runs counts.
#   python3 bench/palm_books.py build/quillon [text] [runs]
import os
import struct
import subprocess
import sys
import tempfile
import time
import zlib

quillon = os.path.abspath(sys.argv[1])
here = os.path.dirname(os.path.abspath(__file__))
source = sys.argv[2] if len(sys.argv) > 2 else os.path.join(here, "..", "samples", "alice29.txt")
runs = int(sys.argv[3]) if len(sys.argv) > 3 else 30


def database(type_, creator, records):
    header = b"Bench".ljust(32, b"\0") + bytes(28) + type_ + creator + struct.pack(">IIH", 0, 0, len(records))
    offset = 78 + 8 * len(records) + 2
    entries = b""
    for k, r in enumerate(records):
        entries += struct.pack(">II", offset, k)
        offset += len(r)
    return header + entries + b"\0\0" + b"".join(records)


def ereader(text):
    pml = text.replace(b"\\", b"\\\\")
    records = [zlib.compress(pml[at:at + 8192], 9) for at in range(0, len(pml), 8192)]
    r0 = bytearray(132)
    struct.pack_into(">H", r0, 0, 10)  # zlib
    struct.pack_into(">H", r0, 6, 25152)
    struct.pack_into(">H", r0, 12, len(records) + 1)  # the first record after the text
    return database(b"PNRd", b"PPrs", [bytes(r0)] + records)


def fastest(db):
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run([quillon, "--quiet", "-d", db, db + ".txt"], check=True)
        t = time.perf_counter() - start
        best = t if best is None or t < best else best
    return best


with open(source, "rb") as f:
    text = f.read()
while len(text) < 1 << 20:
    text += text
text = text[:1 << 20]
with tempfile.TemporaryDirectory() as work:
    plain = os.path.join(work, "book.txt")
    with open(plain, "wb") as f:
        f.write(text)
    books = {k: os.path.join(work, k + ".pdb") for k in ("palmdoc", "ztxt", "ereader")}
    subprocess.run([quillon, "--quiet", plain, books["palmdoc"], "Bench"], check=True)
    subprocess.run([quillon, "--quiet", "--ztxt", plain, books["ztxt"], "Bench"], check=True)
    with open(books["ereader"], "wb") as f:
        f.write(ereader(text))
    base = fastest(books["palmdoc"])
    print("palmdoc  %.2f ms" % (base * 1000))
    for kind in ("ztxt", "ereader"):
        t = fastest(books[kind])
        with open(books[kind] + ".txt", "rb") as f:
            assert len(f.read()) >= len(text), kind + ": the text did not come back whole"
        print("%-8s %.2f ms  %.2fx the PalmDOC time" % (kind, t * 1000, t / base))
