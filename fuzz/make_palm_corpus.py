#!/usr/bin/env python3
# Writes the seed corpus of the zTXT, eReader and Mobipocket fuzz targets
# into fuzz/corpus/{ztxt,ereader,mobi}/, small books made by following the
# formats' public notes. Each seed starts with the mode byte of the target
# (bit 0: UTF-8 output). Run by fuzz/make_corpus.sh.
import os
import struct
import zlib

here = os.path.dirname(os.path.abspath(__file__))


def database(type_, creator, records):
    header = b"Seed".ljust(32, b"\0") + struct.pack(">HHIIIIII", 0, 0, 0, 0, 0, 0, 0, 0)
    header += type_ + creator + struct.pack(">IIH", 0, 0, len(records))
    offset = 78 + 8 * len(records) + 2
    entries = b""
    for k, r in enumerate(records):
        entries += struct.pack(">II", offset, 0x40000000 | (0x6F8000 + k))
        offset += len(r)
    return header + entries + b"\0\0" + b"".join(records)


def ztxt(text, bookmarks=(), random_access=True):
    z = zlib.compressobj(9)
    records = []
    if random_access:
        for at in range(0, max(len(text), 1), 8192):
            last = at + 8192 >= len(text)
            records.append(z.compress(text[at:at + 8192]) + z.flush(zlib.Z_FINISH if last else zlib.Z_FULL_FLUSH))
    else:
        data = zlib.compress(text, 9)
        records = [data[at:at + 8192] for at in range(0, len(data), 8192)]
    marks = b"".join(struct.pack(">I", o) + n.ljust(20, b"\0") for o, n in bookmarks)
    crc = zlib.crc32(b"".join(records))
    r0 = struct.pack(">HHIHHHHHBBI", 0x012C, len(records), len(text), 8192, len(bookmarks),
                     len(records) + 1 if bookmarks else 0, 0, 0, 1 if random_access else 0, 0, crc)
    r0 = r0.ljust(32, b"\0")
    return database(b"zTXT", b"GPlm", [r0] + records + ([marks] if bookmarks else []))


def ereader(pml_records, compression):
    r0 = bytearray(132)
    struct.pack_into(">H", r0, 0, compression)
    struct.pack_into(">H", r0, 12, len(pml_records) + 1)
    # Plain ASCII is sound PalmDOC data: every byte a literal.
    body = [zlib.compress(p) if compression == 10 else p for p in pml_records]
    return database(b"PNRd", b"PPrs", [bytes(r0)] + body)


def mobi(html_records, encoding=1252, extra=0, trailing=b""):
    r0 = bytearray(16 + 232)
    struct.pack_into(">HHIHHHH", r0, 0, 1, 0, sum(map(len, html_records)), len(html_records), 4096, 0, 0)
    r0[16:20] = b"MOBI"
    struct.pack_into(">III", r0, 20, 232, 2, encoding)
    struct.pack_into(">I", r0, 104, 6)
    struct.pack_into(">II", r0, 112, 0xFFFFFFFF, 0)
    struct.pack_into(">H", r0, 242, extra)
    return database(b"BOOK", b"MOBI", [bytes(r0)] + [h + trailing for h in html_records])


def write(target, name, mode, data):
    folder = os.path.join(here, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(bytes([mode]) + data)


text = b"".join(b"Line %d of the seed text, with words to compress.\n" % i for i in range(400))
write("ztxt", "random-access", 0, ztxt(text, [(0, b"Start"), (9000, b"Middle")]))
write("ztxt", "one-stream", 1, ztxt(text, random_access=False))
write("ztxt", "empty", 0, ztxt(b""))
write("ereader", "palmdoc", 1, ereader([b"\\xChapter\\x\nText \\ihere\\i \\a233.\n", b"\\pMore \\U2190 end\n"], 2))
write("ereader", "zlib", 0, ereader([b"\\X1Part\\X1 \\vhidden\\v shown\n<footnote id=\"1\">n</footnote>"], 10))
guide = b'<html><head><guide><reference type="toc" filepos=0000000120 /></guide></head><body>'
write("mobi", "html", 1, mobi([guide + b"<p>One &amp; two</p><a filepos=0000000150>Go</a>", b"<p>Caf\xe9</p></body></html>"]))
write("mobi", "trailing", 0, mobi([b"<p>caf\xc3\xa9</p>"], 65001, 0x3, b"\x00\x81"))
