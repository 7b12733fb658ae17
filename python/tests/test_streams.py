# The streaming forms: Decoder and Encoder fed in pieces of any size, and
# quillon.open, give the bytes, report and code of the whole-book calls.
import io
import subprocess
import sys

import pytest

from conftest import SAMPLE
from test_conversions import harmed_databases

TEXT = SAMPLE[:30000] + "Grüße, Čeština\r\n".encode()


def pieces(data, size):
    return [data[i:i + size] for i in range(0, len(data), size)] or [b""]


def decode_in_pieces(quillon, database, size, **options):
    with quillon.Decoder(**options) as d:
        out = b"".join(d.feed(p) for p in pieces(database, size))
        result = d.finish()
        return out + result.data, result


def report_of(result):
    return {k: getattr(result, k) for k in result.__dataclass_fields__ if k != "data"}


@pytest.mark.parametrize("size", [1, 7, 4096, 1 << 20])
def test_decoder_in_pieces_is_the_whole_call(quillon, size):
    for options in ({}, {"charset": ""}, {"lf": True}, {"binary": True}):
        database = quillon.text_to_database(TEXT, name="Grüße", **({"charset": ""} if "charset" in options else {})).data
        whole = quillon.database_to_text(database, **options)
        data, result = decode_in_pieces(quillon, database, size, **options)
        assert data == whole.data, options
        assert report_of(result) == report_of(whole), options


@pytest.mark.parametrize("size", [1, 13, 4096, 1 << 20])
def test_encoder_in_pieces_is_the_whole_call(quillon, size):
    for options in ({}, {"stored": True, "category": 3}, {"charset": "", "unwrap": True}, {"unwrap": "all"},
                    {"binary": True}, {"format": "ztxt"}):
        whole = quillon.text_to_database(TEXT, name="Grüße", **options)
        with quillon.Encoder(name="Grüße", **options) as e:
            out = b"".join(e.feed(p) for p in pieces(TEXT, size))
            result = e.finish()
        assert out + result.data == whole.data, options
        assert report_of(result) == report_of(whole), options


def test_harmed_databases_stream_as_they_read(quillon):
    for label, database in harmed_databases(quillon):
        try:
            whole = quillon.database_to_text(database)
        except quillon.NotADatabase:
            with pytest.raises(quillon.NotADatabase):
                decode_in_pieces(quillon, database, 1000)
            continue
        data, result = decode_in_pieces(quillon, database, 1000)
        assert (data, result.code, result.messages) == (whole.data, whole.code, whole.messages), label


def test_a_stream_after_its_end(quillon):
    # Refused at a feed or at the finish, with the whole call's words.
    not_a_database = b"not a database, " * 10
    with pytest.raises(quillon.NotADatabase) as whole:
        quillon.database_to_text(not_a_database)
    d = quillon.Decoder()
    with pytest.raises(quillon.NotADatabase) as caught:
        for p in pieces(not_a_database, 7):
            d.feed(p)
        d.finish()
    assert (caught.value.messages, str(caught.value)) == (whole.value.messages, str(whole.value))
    # Past max_output the decoder stops at the feed that passes it.
    database = quillon.text_to_database(SAMPLE, name="x").data
    with pytest.raises(quillon.TooLarge) as whole:
        quillon.database_to_text(database, max_output=1000)
    d = quillon.Decoder(max_output=1000)
    fed = 0
    with pytest.raises(quillon.TooLarge) as caught:
        for p in pieces(database, 4096):
            d.feed(p)
            fed += len(p)
    assert fed < len(database) // 2
    assert caught.value.messages == whole.value.messages != []
    with pytest.raises(quillon.StreamStateError) as caught:
        d.feed(b"more")
    assert caught.value.code == "QUILLON_E_STATE"
    e = quillon.Encoder(name="x")
    e.feed(b"text")
    assert e.finish().data == quillon.text_to_database(b"text", name="x").data
    with pytest.raises(quillon.StreamStateError):
        e.finish()
    e.close()
    with pytest.raises(ValueError):
        e.feed(b"after close")
    # Refused options refuse the stream at once.
    with pytest.raises(quillon.UnknownCharset):
        quillon.Decoder(charset="foo")
    with pytest.raises(quillon.InvalidOptions):
        quillon.Encoder(name="x", binary=True, unwrap=True)


def test_open_reads_a_database_as_its_text(quillon, tmp_path):
    database = quillon.text_to_database(TEXT, name="x", charset="").data
    path = tmp_path / "book.pdb"
    path.write_bytes(database)
    expected = quillon.database_to_text(database, charset="", lf=True).data
    with quillon.open(path, charset="", lf=True) as f:
        assert f.read(10) == expected[:10]
        assert f.read() == expected[10:]
        assert f.raw.result.records == 8
    with quillon.open(io.BytesIO(database), "rb", charset="", lf=True) as f:
        assert b"".join(f) == expected
    # As text, through io.TextIOWrapper.
    with io.TextIOWrapper(quillon.open(str(path), charset="", lf=True), encoding="utf-8") as f:
        assert f.read().endswith("Grüße, Ceština\n")  # Č is not in Palm OS Latin
    with pytest.raises(quillon.NotADatabase):
        with quillon.open(io.BytesIO(TEXT)) as f:
            f.read()


def test_open_writes_a_database(quillon, tmp_path):
    path = tmp_path / "book.pdb"
    with quillon.open(path, "wb", name="Book", unwrap=True) as f:
        for p in pieces(TEXT, 5000):
            f.write(p)
    assert path.read_bytes() == quillon.text_to_database(TEXT, name="Book", unwrap=True).data
    target = io.BytesIO()
    f = quillon.open(target, "wb", name="Book")
    f.write(TEXT)
    f.flush()
    raw = f.raw
    f.close()
    assert raw.result.records == 8
    with pytest.raises(TypeError):
        quillon.open(path, "wb")  # no name
    with pytest.raises(ValueError):
        quillon.open(path, "r")


def test_write_takes_the_output_piece_by_piece(quillon):
    database = quillon.text_to_database(TEXT, name="x").data
    pieces_out = []
    with quillon.Decoder() as d:
        for p in pieces(database, 1000):
            assert d.feed(p, write=pieces_out.append) == b""
        assert d.finish(write=pieces_out.append).data == b""
    assert b"".join(pieces_out) == quillon.database_to_text(database).data
    out = io.BytesIO()
    with quillon.Encoder(name="x") as e:
        e.feed(TEXT, write=out.write)
        result = e.finish(write=out.write)
    assert out.getvalue() == database and result.records == 8

    def refuse(_):
        raise OSError("disk full")

    e = quillon.Encoder(name="x")
    e.feed(TEXT)
    with pytest.raises(OSError, match="disk full"):
        e.finish(write=refuse)
    with pytest.raises(TypeError):
        quillon.Decoder().feed(b"x", write=5)


# A child process generates a database of 30,000 stored records (123 MB of
# text) and reads it through quillon.open, then pushes 96 MiB of text
# through an Encoder whose database goes to a writer; it prints its peak
# (KiB) before and after each.
BIG = """
import resource, struct, sys
import quillon

def peak():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss

path, records = sys.argv[1], 30000
line = b"a line of the generated book, some words long\\n"
count = records + 1
with open(path, "wb") as f:
    f.write(b"big".ljust(32, b"\\0") + struct.pack(">HHIIIIII4s4sIIH", 0, 0, 0, 0, 0, 0, 0, 0, b"TEXt", b"REAd",
                                                   0, 0, count))
    offset = 78 + 8 * count + 2
    for i in range(count):
        f.write(struct.pack(">IBBH", offset, 0x40, i >> 16, i & 0xFFFF))
        offset += 16 if i == 0 else 4096
    f.write(b"\\0\\0" + struct.pack(">HHIHHHH", 1, 0, records * 4096, records, 4096, 0, 0))
    for _ in range(records):
        f.write((line * 90)[:4096])
before = peak()
n = 0
with quillon.open(path) as book:
    while chunk := book.read(1 << 20):
        n += len(chunk)
print(before, peak(), n, book.raw.result.code)
before = peak()
chunk = line * ((1 << 20) // len(line))
e = quillon.Encoder(name="big")
for _ in range(96):
    e.feed(chunk)
size = 0
def count_bytes(b):
    global size
    size += len(b)
e.finish(write=count_bytes)
print(before, peak(), size, 96 * len(chunk))
"""


def test_streams_run_in_bounded_memory(tmp_path):
    run = subprocess.run([sys.executable, "-c", BIG, str(tmp_path / "big.pdb")], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    (before, after, n, code), (e_before, e_after, database, text) = (line.split() for line in run.stdout.splitlines())
    # The text: every record's LF as CR LF.
    line_ends = (b"a line of the generated book, some words long\n" * 90)[:4096].count(b"\n")
    assert (int(n), code) == (30000 * (4096 + line_ends), "None")
    # The decoder: its 16 MiB and the reads' buffers, whatever the book holds.
    assert int(after) - int(before) < 32 * 1024
    # The encoder: the compressed records and a batch, never the text.
    assert int(e_after) - int(e_before) < int(database) // 1024 + 32 * 1024
    assert int(e_after) - int(e_before) < int(text) // 1024 // 2
