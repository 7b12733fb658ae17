# The streaming forms: Decoder and Encoder fed in pieces of any size, and
# quillon.open, give the bytes, report and code of the whole-book calls.
import io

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
                    {"binary": True}):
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
    d = quillon.Decoder()
    d.feed(b"not a database, " * 10)
    with pytest.raises(quillon.NotADatabase):
        d.finish()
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
