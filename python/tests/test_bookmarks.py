# Bookmarks written as the program writes them (--bookmarks,
# --bookmark-lines, --bookmark-list) and read back as it lists them
# (-d --bookmark-list).
import os
import subprocess
import tempfile
from pathlib import Path

import pytest

from conftest import ROOT, SAMPLE, native_program

CHAPTERS = sorted((ROOT / "tests" / "fixtures" / "chapters").glob("*.txt"))


def native(switches, data, name=None, listed=None):
    """The program with a bookmark list file: (status, bytes written,
    messages, the list it wrote or None)."""
    with tempfile.TemporaryDirectory(prefix="quillon-python-") as work:
        source, target, marks = (os.path.join(work, n) for n in ("in", "out", "marks"))
        Path(source).write_bytes(data)
        if listed is not None:
            Path(marks).write_bytes(listed)
        args = [str(native_program()), "--quiet", *(s.replace("MARKS", marks) for s in switches), source, target]
        run = subprocess.run(args + ([name] if name is not None else []), capture_output=True)
        prefix = source + ": "
        messages = [line[len(prefix):] if line.startswith(prefix) else line
                    for line in (run.stdout + run.stderr).decode("utf-8", "replace").split("\n") if line]
        written = Path(target).read_bytes() if os.path.exists(target) else None
        listing = Path(marks).read_bytes() if listed is None and os.path.exists(marks) else None
        return run.returncode, written, messages, listing


def listing_of(bookmarks):
    return b"".join(b"%d\t%s\n" % (b.offset, b.name.encode("utf-8")) for b in bookmarks)


@pytest.mark.parametrize("fixture", CHAPTERS, ids=[p.stem for p in CHAPTERS])
def test_the_chapters_found(quillon, fixture):
    text = fixture.read_bytes()
    status, written, messages, _ = native(["--bookmarks"], text, "Book")
    result = quillon.text_to_database(text, name="Book", bookmarks=True)
    assert (status, result.data, result.messages) == (0, written, messages)
    assert [b.name for b in result.bookmarks] == [line.split("\t")[0] for line in
                                                  (fixture.with_suffix(".expected")).read_text().splitlines()]
    back = quillon.database_to_text(result.data)
    status, text_back, _, listing = native(["-d", "--bookmark-list=MARKS"], result.data)
    assert (status, back.data) == (0, text_back)
    assert listing_of(back.bookmarks) == listing
    assert [b.name for b in back.bookmarks] == [b.name for b in result.bookmarks]


@pytest.mark.parametrize("label, options, switches, listed", [
    ("lines", {"bookmarks": {"lines": "^ *CHAPTER"}}, ["--bookmark-lines=^ *CHAPTER"], None),
    ("lines and chapters", {"bookmarks": {"lines": "^ *CHAPTER", "chapters": True}},
     ["--bookmark-lines=^ *CHAPTER", "--bookmarks"], None),
    ("a list", {"bookmarks": [(0, "Start"), (5000, b"Middle"), (150000, "Near the end of it all")]},
     ["--bookmark-list=MARKS"], b"0\tStart\n5000\tMiddle\n150000\tNear the end of it all\n"),
    ("a list as Bookmarks", {"bookmarks": "named tuples"}, ["--bookmark-list=MARKS"], b"0\tOne\n70000\tTwo\n"),
    ("a list in a set", {"charset": "", "bookmarks": [(10, "Grüße"), (20, "Čapek")]},
     ["--charset=palm-latin", "--bookmark-list=MARKS"], "10\tGrüße\n20\tČapek\n".encode()),
    ("zTXT", {"format": "ztxt", "bookmarks": True}, ["--ztxt", "--bookmarks"], None),
    ("stored, re-flowed", {"stored": True, "unwrap": True, "bookmarks": True}, ["-n", "--unwrap", "--bookmarks"],
     None),
], ids=lambda v: v if isinstance(v, str) else None)
def test_each_bookmark_option(quillon, label, options, switches, listed):
    if options.get("bookmarks") == "named tuples":
        options = {"bookmarks": [quillon.Bookmark(0, "One"), quillon.Bookmark(70000, "Two")]}
    status, written, messages, _ = native(switches, SAMPLE, "Alice", listed)
    result = quillon.text_to_database(SAMPLE, name="Alice", **options)
    assert (status, result.code) == (0, None), label
    assert result.data == written, label
    assert result.messages == messages, label
    assert result.bookmarks, label
    assert all(isinstance(b, quillon.Bookmark) for b in result.bookmarks)
    # The streaming encoder writes the same.
    with quillon.Encoder(name="Alice", **options) as e:
        e.feed(SAMPLE)
        streamed = e.finish()
    assert (streamed.data, streamed.bookmarks) == (result.data, result.bookmarks), label
    read = {"charset": options["charset"]} if "charset" in options else {}
    back = quillon.database_to_text(result.data, **read)
    assert [b.name for b in back.bookmarks] == [b.name for b in result.bookmarks], label
    status, _, _, listing = native(["-d", "--bookmark-list=MARKS"] + (["--charset=palm-latin"] if read else []),
                                   result.data)
    assert (status, listing_of(back.bookmarks)) == (0, listing), label


def test_a_bad_expression(quillon):
    status, written, messages, _ = native(["--bookmark-lines=("], SAMPLE, "Alice")
    assert (status, written) == (1, None)
    with pytest.raises(quillon.BadPattern) as caught:
        quillon.text_to_database(SAMPLE, name="Alice", bookmarks={"lines": "("})
    assert caught.value.code == "QUILLON_E_PATTERN" and isinstance(caught.value, ValueError)
    assert "missing closing parenthesis" in str(caught.value)


@pytest.mark.parametrize("bookmarks", [
    "^CHAPTER", b"x", 5, 1.5, {"line": "x"}, {"lines": 5}, {"chapters": "yes"}, [("Start", 0)], [(0,)],
    [(0, None)], [(True, "x")], {("x",)},
])
def test_bookmarks_of_a_wrong_type(quillon, bookmarks):
    with pytest.raises(TypeError):
        quillon.text_to_database(SAMPLE, name="Alice", bookmarks=bookmarks)


def test_bookmarks_of_a_wrong_value(quillon):
    with pytest.raises(ValueError):
        quillon.text_to_database(SAMPLE, name="Alice", bookmarks=[(-1, "x")])
    with pytest.raises(ValueError):
        quillon.text_to_database(SAMPLE, name="Alice", bookmarks=[(0, "a\0b")])
