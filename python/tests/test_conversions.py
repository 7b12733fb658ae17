# The package against the native program: the golden bytes in every mode,
# every option, the same warnings, and damaged and cut-short databases
# giving their text with a code.
import re
import struct
import subprocess

import pytest

from conftest import (GOLDEN, ROOT, SAMPLE, native_decode, native_encode, native_program, palm_database,
                      record_offset)


def agree(result, native, label):
    status, data, messages = native
    assert status == (3 if result.code else 0), f"{label}: the program's status {status}"
    assert result.data == data, f"{label}: {len(result.data)} bytes unlike the program's {len(data)}"
    assert result.messages == messages, label


def test_version_is_the_programs(quillon):
    cmake = re.search(r"project\(quillon VERSION ([0-9.]+)", (ROOT / "CMakeLists.txt").read_text()).group(1)
    assert quillon.__version__ == cmake
    printed = subprocess.run([native_program(), "--version"], capture_output=True, text=True).stdout
    assert cmake in printed


def golden_inputs():
    cases = (GOLDEN / "cases.sh").read_text()
    return re.search(r"golden_inputs=\(([^)]*)\)", cases).group(1).split()


MODES = {"": {}, "n": {"stored": True}, "b": {"binary": True}, "c5": {"category": 5}}


@pytest.mark.parametrize("name", golden_inputs())
@pytest.mark.parametrize("mode", list(MODES))
def test_golden(quillon, name, mode):
    text = (GOLDEN / "input" / name).read_bytes()
    golden = (GOLDEN / "pdb" / f"{name}{'.' + mode if mode else ''}.pdb").read_bytes()
    written = quillon.text_to_database(text, name=name, **MODES[mode])
    assert written.data == golden
    assert (written.messages, written.code) == ([], None)
    if mode == "b":
        assert quillon.database_to_text(golden, binary=True).data == text
        return
    back = quillon.database_to_text(golden)
    assert back.data == (GOLDEN / "text" / f"{name}.crlf").read_bytes()
    assert (back.messages, back.code, back.name) == ([], None, name)
    lf = (GOLDEN / "text" / f"{name}.lf").read_bytes()
    assert quillon.database_to_text(golden, binary=True).data == lf
    assert quillon.database_to_text(golden, lf=True).data == lf


# Texts the text options change: accents in and out of each set, characters
# no set has, a byte order mark, hard-wrapped paragraphs, every kind of line
# end, controls.
TEXTS = {
    "czech": "Babička\r\nŽluťoučký kůň úpěl ďábelské ódy.\r\n\r\nPříliš žluťoučký\r\nkůň.\r\n".encode(),
    "russian": "\ufeffВ начале было Слово,\nи Слово было у Бога.\n\n  Отступ.\n".encode(),
    "unmapped": "ascii line\nthe € sign, “quotes” — and ‘marks’…\n😀 ☃ ǅ ﬁ\nŁódź, ß, ŉ\n".encode(),
    "decomposed": "Cafe\u0301 nai\u0308ve\r\n".encode(),
    "wrapped": (("a line of about seventy columns of words\n" * 3 + "and its end.\n\n") * 40).encode(),
    "line-ends": b"one\r\ntwo\rthree\nfour\r\r\nfive\n\n\tsix \t\r\nseven\r",
    "controls": b"a\x01b\x08c\td\x0be\x0cf\x1fg\x7fh\r\n",
    "sample": SAMPLE[:20000],
}
NAMES = ["Babička", "A very long story name that is cut at thirty-one bytes", "Ω € “x”"]
OPTION_SETS = [
    {}, {"charset": ""}, {"charset": "windows-1250"}, {"charset": "windows-1251", "unwrap": True},
    {"charset": "koi8-r"}, {"charset": "iso-8859-15", "stored": True}, {"charset": "latin2", "category": 3},
    {"unwrap": True}, {"unwrap": True, "charset": ""}, {"unwrap": 12}, {"unwrap": "all"},
    {"unwrap": "all", "charset": "cp1252"}, {"category": 21}, {"category": -1}, {"stored": True},
    {"binary": True}, {"binary": True, "stored": True, "category": 7},
    {"format": "ztxt"}, {"format": "ztxt", "charset": "", "unwrap": True}, {"format": "ztxt", "category": 2},
]


@pytest.mark.parametrize("text_name", list(TEXTS))
def test_text_options(quillon, text_name):
    text = TEXTS[text_name]
    for i, options in enumerate(OPTION_SETS):
        name = NAMES[i % len(NAMES)]
        label = f"{text_name} {options}"
        native = native_encode(text, name=name, **options)
        written = quillon.text_to_database(text, name=name, **options)
        agree(written, native, label)
        read = {k: v for k, v in options.items() if k in ("binary", "charset")}
        agree(quillon.database_to_text(written.data, **read), native_decode(native[1], **read), f"{label} read")
        if not options.get("binary"):
            agree(quillon.database_to_text(written.data, lf=True, **read),
                  native_decode(native[1], lf=True, **read), f"{label} read with lf")


def test_the_report(quillon):
    text = TEXTS["unmapped"]
    r = quillon.text_to_database(text, name="A story name longer than 31 bytes, cut", charset="")
    assert r.unmapped > 0 and r.first_unmapped_line == 3
    assert r.name_cut and r.name == "A story name longer than 31 byt"
    assert r.records == 1 and r.text_length == len(quillon.database_to_text(r.data, binary=True).data)
    # The set the report names loses fewer characters (here none); a text
    # the set holds gets none named.
    cyrillic = "Это русский текст, в нём много букв.\n".encode() * 20
    r = quillon.text_to_database(cyrillic, name="x", charset="")
    assert (r.unmapped, r.suggested_charset) == (560, "windows-1251")
    assert quillon.text_to_database(cyrillic, name="x", charset=r.suggested_charset).unmapped == 0
    assert quillon.text_to_database(b"plain", name="x", charset="").suggested_charset is None
    back = quillon.database_to_text(quillon.text_to_database(SAMPLE, name="Alice").data)
    assert (back.records, back.records_decoded, back.version, back.text_length) == (38, 38, 2, len(SAMPLE))
    assert (back.damaged_records, back.cut_record, back.cut_before, back.unknown_version) == (0, 0, False, False)
    stored = quillon.database_to_text(quillon.text_to_database(SAMPLE, name="Alice", stored=True).data)
    assert stored.version == 1


@pytest.mark.parametrize("options", [{}, {"stored": True}, {"charset": "", "unwrap": True}])
def test_a_whole_book(quillon, options):
    native = native_encode(SAMPLE, name="Alice", **options)
    written = quillon.text_to_database(SAMPLE, name="Alice", **options)
    agree(written, native, str(options))
    agree(quillon.database_to_text(written.data), native_decode(native[1]), f"{options} read")


def test_inputs_of_every_bytes_kind(quillon):
    expected = quillon.text_to_database(SAMPLE, name="Alice").data
    for data in (bytearray(SAMPLE), memoryview(SAMPLE), memoryview(b"xx" + SAMPLE)[2:]):
        assert quillon.text_to_database(data, name="Alice").data == expected
        assert quillon.database_to_text(type(data)(expected) if not isinstance(data, memoryview)
                                        else memoryview(expected)).data == SAMPLE
    # A name as bytes is the name as str in UTF-8.
    assert quillon.text_to_database(b"x", name="Grüße".encode()).data == quillon.text_to_database(b"x", name="Grüße").data


def harmed_databases(quillon):
    database = quillon.text_to_database(SAMPLE, name="Alice").data
    stored = quillon.text_to_database(SAMPLE, name="Alice", stored=True).data
    harmed = []
    for kind, d in (("compressed", database), ("stored", stored)):
        count = int.from_bytes(d[76:78], "big")
        harmed.append((f"{kind}: cut inside record 6", d[:record_offset(d, 6) + 100]))
        harmed.append((f"{kind}: cut before record 6", d[:record_offset(d, 6)]))
        harmed.append((f"{kind}: cut inside the last record", d[:-7]))
        harmed.append((f"{kind}: cut inside the record list", d[:78 + 8 * 3]))
        harmed.append((f"{kind}: cut inside record 0", d[:record_offset(d, 0) + 5]))
        fewer = bytearray(d)
        fewer[record_offset(d, 0) + 8:record_offset(d, 0) + 10] = (count - 4).to_bytes(2, "big")
        harmed.append((f"{kind}: records after the text", bytes(fewer)))
        version = bytearray(d)
        version[record_offset(d, 0) + 1] = 7
        harmed.append((f"{kind}: an unknown version", bytes(version)))
        other = bytearray(d)
        other[60:64] = b"DATA"
        harmed.append((f"{kind}: another type", bytes(other)))
    damaged = bytearray(database)
    for record in (3, 9):
        at = record_offset(database, record) + 2
        damaged[at:at + 4] = b"\x80\x00\xbf\xff"
    harmed.append(("compressed: two damaged records", bytes(damaged)))
    short = quillon.text_to_database(SAMPLE[:9000], name="Alice").data
    damaged = bytearray(short)
    at = record_offset(short, 1) + 2
    damaged[at:at + 4] = b"\x80\x00\xbf\xff"
    harmed.append(("compressed: a damaged record of three", bytes(damaged)))
    return harmed


def test_damaged_and_cut_short(quillon):
    codes = set()
    for label, d in harmed_databases(quillon):
        for options in ({}, {"charset": ""}, {"binary": True}):
            what = f"{label} {options}"
            status, data, messages = native_decode(d, **options)
            if data is None:
                with pytest.raises(quillon.NotADatabase) as caught:
                    quillon.database_to_text(d, **options)
                assert caught.value.code == "QUILLON_E_NOT_DATABASE", what
                assert caught.value.messages == messages, what
                assert str(caught.value) == "\n".join(messages), what
                continue
            result = quillon.database_to_text(d, **options)
            agree(result, (status, data, messages), what)
            if status == 3:
                assert result.code in ("QUILLON_W_DAMAGED", "QUILLON_W_TRUNCATED"), what
                assert result.messages, what
                codes.add(result.code)
                expected = quillon.Damaged if result.code == "QUILLON_W_DAMAGED" else quillon.Truncated
                with pytest.raises(expected) as caught:
                    result.check()
                assert caught.value.code == result.code
            else:
                assert result.check() is result
    assert codes == {"QUILLON_W_DAMAGED", "QUILLON_W_TRUNCATED"}
    damaged = quillon.database_to_text(harmed_databases(quillon)[-2][1])
    assert damaged.damaged_records == 2
    cut = quillon.database_to_text(harmed_databases(quillon)[0][1])
    assert cut.cut_record > 0 and cut.records_decoded < cut.records


def ereader_book(pieces):
    """An eReader book (PNRd/PPrs), its PML records zlib-compressed."""
    import zlib
    header = bytearray(132)
    struct.pack_into(">H", header, 0, 10)
    struct.pack_into(">H", header, 6, 25152)
    struct.pack_into(">H", header, 12, len(pieces) + 1)
    struct.pack_into(">H", header, 34, 2560)
    return palm_database([bytes(header)] + [zlib.compress(p) for p in pieces], b"PNRd", b"PPrs")


def mobi_book(html, encryption=0):
    """A Mobipocket book (BOOK/MOBI) of stored HTML records in windows-1252."""
    records = [html[i:i + 4096] for i in range(0, len(html), 4096)]
    r0 = bytearray(16 + 232)
    struct.pack_into(">HxxIHHH", r0, 0, 1, len(html), len(records), 4096, encryption)
    r0[16:20] = b"MOBI"
    struct.pack_into(">III", r0, 20, 232, 2, 1252)
    struct.pack_into(">IIII", r0, 104, 6, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    return palm_database([bytes(r0)] + records, b"BOOK", b"MOBI")


OTHER_BOOKS = {
    "eReader": ereader_book([b"Intro\n\\xChapter One\\x\nHello \\iworld\\i, caf\\a233.\n", b"More text.\n"]),
    "Mobipocket": mobi_book(b"<html><body><h1>Title</h1><p>Caf\xe9 &amp; <b>bold</b></p>"
                            b"<p>Second paragraph.</p></body></html>"),
}


@pytest.mark.parametrize("kind", list(OTHER_BOOKS))
def test_other_palm_books_read_as_the_program_reads_them(quillon, kind):
    book = OTHER_BOOKS[kind]
    for options in ({}, {"charset": ""}, {"charset": "", "lf": True}):
        result = quillon.database_to_text(book, **options)
        agree(result, native_decode(book, **options), f"{kind} {options}")
        assert result.data and result.code is None


def test_a_ztxt_book_reads_back(quillon):
    text = "Grüße\r\n".encode() + SAMPLE[:20000]
    book = quillon.text_to_database(text, name="Z", format="ztxt", charset="")
    assert book.data[60:68] == b"zTXTGPlm"
    assert quillon.database_to_text(book.data, charset="").data == text


def test_an_encrypted_mobipocket_book_is_refused(quillon):
    book = mobi_book(b"<p>secret</p>", encryption=2)
    status, written, messages = native_decode(book)
    assert (status, written) == (3, None)
    with pytest.raises(quillon.Encrypted) as caught:
        quillon.database_to_text(book)
    assert caught.value.messages == messages
