# Failures: the exception class of each, its code and the program's words;
# bad arguments as TypeError (or ValueError for a value out of range).
import array

import pytest

from conftest import GOLDEN, SAMPLE, palm_database, record_zero, run_native

NOT_UTF8 = b"line one\nna\xefve\n"
UTF16 = b"\xff\xfea\x00b\x00"


FAILURES = [
    ("a text is not a database", lambda q: q.database_to_text(SAMPLE), "NotADatabase", "QUILLON_E_NOT_DATABASE",
     ["-d"], SAMPLE),
    ("a short file", lambda q: q.database_to_text(b"TEXtREAd"), "NotADatabase", "QUILLON_E_NOT_DATABASE",
     ["-d"], b"TEXtREAd"),
    ("an empty file", lambda q: q.database_to_text(b""), "NotADatabase", "QUILLON_E_NOT_DATABASE", ["-d"], b""),
    ("not UTF-8", lambda q: q.text_to_database(NOT_UTF8, name="x", charset=""), "NotUtf8", "QUILLON_E_NOT_UTF8",
     ["--utf8"], NOT_UTF8),
    ("UTF-16", lambda q: q.text_to_database(UTF16, name="x", charset=""), "NotUtf8", "QUILLON_E_NOT_UTF8",
     ["--utf8"], UTF16),
    ("encrypted", lambda q: q.database_to_text(palm_database([record_zero(1, 5, at12=1, tail=b"\0" * 8), b"plain"])),
     "Encrypted", "QUILLON_E_ENCRYPTED", ["-d"], palm_database([record_zero(1, 5, at12=1, tail=b"\0" * 8), b"plain"])),
]


@pytest.mark.parametrize("label, call, cls, code, switches, data", FAILURES, ids=[c[0] for c in FAILURES])
def test_failures_raise_their_class(quillon, label, call, cls, code, switches, data):
    status, written, messages = run_native(switches, data, None if "-d" in switches else "x")
    assert (status, written) == (3, None), label
    with pytest.raises(getattr(quillon, cls)) as caught:
        call(quillon)
    e = caught.value
    assert isinstance(e, quillon.Error)
    assert (e.code, e.messages) == (code, messages), label
    assert str(e) == "\n".join(messages) and str(e)


REFUSALS = [
    ("an unknown set", lambda q: q.text_to_database(SAMPLE, name="x", charset="foo"), "UnknownCharset",
     "QUILLON_E_CHARSET"),
    ("a multi-byte set", lambda q: q.database_to_text((GOLDEN / "pdb/4095.pdb").read_bytes(), charset="utf-8"),
     "UnknownCharset", "QUILLON_E_CHARSET"),
    ("binary and a set", lambda q: q.text_to_database(SAMPLE, name="x", binary=True, charset=""), "InvalidOptions",
     "QUILLON_E_ARGUMENT"),
    ("binary and unwrap", lambda q: q.text_to_database(SAMPLE, name="x", binary=True, unwrap=True),
     "InvalidOptions", "QUILLON_E_ARGUMENT"),
    ("binary and lf", lambda q: q.database_to_text((GOLDEN / "pdb/4095.pdb").read_bytes(), binary=True, lf=True),
     "InvalidOptions", "QUILLON_E_ARGUMENT"),
    ("a database larger than max_output", lambda q: q.text_to_database(SAMPLE, name="x", max_output=1000),
     "TooLarge", "QUILLON_E_TOO_LARGE"),
    ("more text than max_output", lambda q: q.database_to_text(q.text_to_database(SAMPLE, name="x").data,
                                                               max_output=len(SAMPLE) - 1), "TooLarge",
     "QUILLON_E_TOO_LARGE"),
]


@pytest.mark.parametrize("label, call, cls, code", REFUSALS, ids=[c[0] for c in REFUSALS])
def test_refusals(quillon, label, call, cls, code):
    with pytest.raises(getattr(quillon, cls)) as caught:
        call(quillon)
    assert caught.value.code == code and str(caught.value), label
    # The library's refusals of a value are also ValueErrors.
    if cls in ("UnknownCharset", "InvalidOptions"):
        assert isinstance(caught.value, ValueError)


def test_max_output_that_holds_is_no_limit(quillon):
    whole = quillon.text_to_database(SAMPLE, name="x")
    assert quillon.text_to_database(SAMPLE, name="x", max_output=len(whole.data)).data == whole.data
    assert quillon.database_to_text(whole.data, max_output=len(SAMPLE)).data == SAMPLE


def test_a_text_of_128_mib_is_too_large(quillon):
    big = b"a" * (32768 * 4096)
    status, written, _ = run_native([], big, "big")
    assert (status, written) == (4, None)
    with pytest.raises(quillon.TooLarge) as caught:
        quillon.text_to_database(big, name="big")
    assert caught.value.code == "QUILLON_E_TOO_LARGE"
    assert quillon.text_to_database(b"a" * (32768 * 4096 - 1), name="big").records == 32768


def test_every_class_is_an_error(quillon):
    for name in ("InvalidOptions", "NotADatabase", "Damaged", "Truncated", "NotUtf8", "TooLarge",
                 "UnknownCharset", "OutOfMemory", "Encrypted", "StreamStateError", "NotABook"):
        assert issubclass(getattr(quillon, name), quillon.Error), name
    assert issubclass(quillon.OutOfMemory, MemoryError)


DATABASE = (GOLDEN / "pdb/4095.pdb").read_bytes()


BAD_TYPES = [
    ("a str for the text", lambda q: q.text_to_database("text", name="x")),
    ("a str for the database", lambda q: q.database_to_text(DATABASE.decode("latin-1"))),
    ("an int for the text", lambda q: q.text_to_database(5, name="x")),
    ("None for the database", lambda q: q.database_to_text(None)),
    ("a list for the text", lambda q: q.text_to_database([65, 66], name="x")),
    ("no name", lambda q: q.text_to_database(b"x")),
    ("the options as positional arguments", lambda q: q.text_to_database(b"x", "name")),
    ("an unknown keyword", lambda q: q.text_to_database(b"x", name="x", nmae="y")),
    ("an unknown keyword when reading", lambda q: q.database_to_text(DATABASE, name="x")),
    ("unwrap when reading", lambda q: q.database_to_text(DATABASE, unwrap=True)),
    ("lf when writing", lambda q: q.text_to_database(b"x", name="x", lf=True)),
    ("a str for stored", lambda q: q.text_to_database(b"x", name="x", stored="false")),
    ("an int for binary", lambda q: q.text_to_database(b"x", name="x", binary=1)),
    ("a str for lf", lambda q: q.database_to_text(DATABASE, lf="yes")),
    ("a str for category", lambda q: q.text_to_database(b"x", name="x", category="3")),
    ("a float for category", lambda q: q.text_to_database(b"x", name="x", category=3.0)),
    ("a bool for category", lambda q: q.text_to_database(b"x", name="x", category=True)),
    ("bytes for the charset", lambda q: q.text_to_database(b"x", name="x", charset=b"koi8-r")),
    ("an int for the name", lambda q: q.text_to_database(b"x", name=5)),
    ("a str for unwrap", lambda q: q.text_to_database(b"x", name="x", unwrap="yes")),
    ("a float for unwrap", lambda q: q.text_to_database(b"x", name="x", unwrap=70.0)),
    ("a str for max_output", lambda q: q.text_to_database(b"x", name="x", max_output="1")),
    ("an int for the format", lambda q: q.text_to_database(b"x", name="x", format=1)),
    ("a format when reading", lambda q: q.database_to_text(DATABASE, format="ztxt")),
    ("bookmarks of a wrong type", lambda q: q.text_to_database(b"x", name="x", bookmarks=5)),
    ("an unknown keyword for a decoder", lambda q: q.Decoder(nmae="x")),
    ("a str fed to a decoder", lambda q: q.Decoder().feed("text")),
    ("an encoder without a name", lambda q: q.Encoder()),
]


@pytest.mark.parametrize("label, call", BAD_TYPES, ids=[c[0] for c in BAD_TYPES])
def test_bad_arguments_are_type_errors(quillon, label, call):
    with pytest.raises(TypeError):
        call(quillon)


BAD_VALUES = [
    ("unwrap 0", lambda q: q.text_to_database(b"x", name="x", unwrap=0)),
    ("a negative unwrap", lambda q: q.text_to_database(b"x", name="x", unwrap=-3)),
    ("a NUL in the name", lambda q: q.text_to_database(b"x", name="a\0b")),
    ("a NUL in the charset", lambda q: q.text_to_database(b"x", name="x", charset="koi8-r\0")),
    ("an unknown format", lambda q: q.text_to_database(b"x", name="x", format="mobi")),
    ("a negative max_output", lambda q: q.text_to_database(b"x", name="x", max_output=-1)),
]


@pytest.mark.parametrize("label, call", BAD_VALUES, ids=[c[0] for c in BAD_VALUES])
def test_bad_values_are_value_errors(quillon, label, call):
    with pytest.raises(ValueError):
        call(quillon)


def test_other_buffers_count_as_their_bytes(quillon):
    # As zlib and hashlib take them: any contiguous buffer, read as its bytes.
    words = array.array("B", b"Some text\r\n")
    assert quillon.text_to_database(words, name="x").data == quillon.text_to_database(b"Some text\r\n", name="x").data
    with pytest.raises((TypeError, BufferError, ValueError)):
        quillon.text_to_database(memoryview(b"abcdef")[::2], name="x")
