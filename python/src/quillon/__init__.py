"""Plain text to PalmDOC e-text databases and back, with the bytes and the
warnings of the ``quillon`` program, on its C library.

    import quillon
    book = quillon.text_to_database(text, name="Alice", charset="", unwrap=True)
    text = quillon.database_to_text(book.data, charset="").data

A damaged or cut-short database gives the text that could be read, with
``code`` set; a failure raises a subclass of :class:`quillon.Error`.
"""

from __future__ import annotations

import builtins
import io
import os
from dataclasses import dataclass, field
from typing import IO, Any, Callable, Literal, NamedTuple, Sequence, TypedDict, Union

from . import _quillon

__all__ = [
    "__version__",
    "Result",
    "Bookmark",
    "Bookmarks",
    "BookmarkLines",
    "Error",
    "InvalidOptions",
    "NotADatabase",
    "Damaged",
    "Truncated",
    "NotUtf8",
    "TooLarge",
    "UnknownCharset",
    "OutOfMemory",
    "Encrypted",
    "StreamStateError",
    "NotABook",
    "BadPattern",
    "text_to_database",
    "database_to_text",
    "Encoder",
    "Decoder",
    "open",
]

#: The library's version, "MAJOR.MINOR.PATCH", the program's.
__version__: str = _quillon.version

# The library's results by their C names: a Result's or an Error's code.
_CODES = {
    1: "QUILLON_W_DAMAGED",
    2: "QUILLON_W_TRUNCATED",
    -1: "QUILLON_E_ARGUMENT",
    -2: "QUILLON_E_SPACE",
    -4: "QUILLON_E_NOT_DATABASE",
    -6: "QUILLON_E_NOT_UTF8",
    -7: "QUILLON_E_TOO_LARGE",
    -8: "QUILLON_E_CHARSET",
    -9: "QUILLON_E_NO_MEMORY",
    -10: "QUILLON_E_ENCRYPTED",
    -11: "QUILLON_E_STATE",
    -12: "QUILLON_E_NOT_BOOK",
    -13: "QUILLON_E_PATTERN",
}


class Bookmark(NamedTuple):
    """A place in the text and its name."""

    offset: int
    """Given: bytes into the text as given. Returned: writing, into the text
    as stored; reading, into the text given back."""
    name: str
    """At most 15 bytes once stored. Returned: UTF-8 under a charset (and
    for an EPUB or HTML book), else the stored bytes as Latin-1 where they
    are not UTF-8 (name.encode("latin-1") gives them back)."""


class BookmarkLines(TypedDict, total=False):
    """bookmarks={"lines": REGEX}: every line the PCRE2 expression matches,
    with "chapters": True the chapter headings found as well."""

    lines: str
    chapters: bool


#: What text_to_database's bookmarks takes: True (the chapter headings
#: found), {"lines": REGEX, "chapters": bool}, or the bookmarks themselves.
Bookmarks = Union[bool, BookmarkLines, Sequence[Union[Bookmark, tuple[int, Union[str, bytes]]]], None]


@dataclass(frozen=True, slots=True)
class Result:
    """One conversion's output and what the program would say about it."""

    data: bytes = field(repr=False)
    """The database, or the text (what could be read, when ``code`` is set)."""
    messages: list[str] = field(default_factory=list)
    """The program's warnings for the same conversion, one line each."""
    code: str | None = None
    """None, or "QUILLON_W_DAMAGED" / "QUILLON_W_TRUNCATED"."""
    bookmarks: list[Bookmark] = field(default_factory=list)
    """The bookmarks written, or read (by the whole-book call; a Decoder
    gives none), in order of offset."""
    name: str = ""
    """The stored story name, as the program shows it."""
    records: int = 0
    """Text records in the database written or read."""
    records_decoded: int = 0
    text_length: int = 0
    """Writing: record 0's text length; reading: bytes given back."""
    unmapped: int = 0
    """Writing with a charset: characters the set has no equivalent for."""
    first_unmapped_line: int = 0
    records_left_out: int = 0
    """Reading: records after the text that were left out."""
    damaged_records: int = 0
    cut_record: int = 0
    """Reading: the record the database ends in or before, 0 when whole."""
    cut_before: bool = False
    name_cut: bool = False
    """Writing: the story name was cut to 31 bytes."""
    version: int = 0
    """Reading: record 0's compression version."""
    unknown_version: bool = False
    suggested_charset: str | None = None
    """Writing with unmapped characters: a set that would lose fewer, if any."""

    def check(self) -> Result:
        """Raises Damaged or Truncated when the database was not whole."""
        if self.code is not None:
            raise _error(_result_of(self.code), self.messages)
        return self


class Error(Exception):
    """A conversion that failed; ``code`` names the library's result."""

    code: str
    result: int
    messages: list[str]

    def __init__(self, message: str, code: str, result: int, messages: list[str]) -> None:
        super().__init__(message)
        self.code = code
        self.result = result
        self.messages = messages


class InvalidOptions(Error, ValueError):
    """Options the library refuses together (binary with a text option)."""


class NotADatabase(Error):
    """Not an e-text database, or its header or record list is damaged."""


class Damaged(Error):
    """Raised by Result.check(): damaged records."""


class Truncated(Error):
    """Raised by Result.check(): the database is cut short."""


class NotUtf8(Error):
    """A charset was given and the text is not UTF-8."""


class TooLarge(Error):
    """More than the format (or max_output) holds."""


class UnknownCharset(Error, ValueError):
    """An unknown character set, or one that is not single-byte."""


class OutOfMemory(Error, MemoryError):
    """Memory could not be had."""


class Encrypted(Error):
    """The book is encrypted (DRM)."""


class StreamStateError(Error):
    """A stream used after its finish or a failure."""


class NotABook(Error):
    """An EPUB book that cannot be read (cut short, no package document)."""


class BadPattern(Error, ValueError):
    """bookmarks' lines: the expression is bad, or gave up on a line."""


_STATE = -11

_CLASSES: dict[int, type[Error]] = {
    1: Damaged,
    2: Truncated,
    -1: InvalidOptions,
    -4: NotADatabase,
    -6: NotUtf8,
    -7: TooLarge,
    -8: UnknownCharset,
    -9: OutOfMemory,
    -10: Encrypted,
    -11: StreamStateError,
    -12: NotABook,
    -13: BadPattern,
}


def _code_of(result: int) -> str:
    return _CODES.get(result, f"QUILLON_E_{result}")


def _result_of(code: str) -> int:
    return next(result for result, name in _CODES.items() if name == code)


def _error(result: int, messages: list[str]) -> Error:
    text = "\n".join(messages) if messages else _quillon.result_text(result)
    return _CLASSES.get(result, Error)(text, _code_of(result), result, messages)


# ---- Arguments ----------------------------------------------------------


def _flag(value: object, what: str) -> int:
    if not isinstance(value, bool):
        raise TypeError(f"quillon: {what} must be a bool, not {type(value).__name__}")
    return int(value)


def _string(value: object, what: str, allow_bytes: bool) -> bytes | None:
    if value is None:
        return None
    if isinstance(value, str):
        encoded = value.encode("utf-8")
    elif allow_bytes and isinstance(value, (bytes, bytearray, memoryview)):
        encoded = bytes(value)
    else:
        kinds = "a str or bytes" if allow_bytes else "a str"
        raise TypeError(f"quillon: {what} must be {kinds}, not {type(value).__name__}")
    if b"\0" in encoded:
        raise ValueError(f"quillon: {what} holds a NUL character")
    return encoded


_C_INT_MAX = 2**31 - 1


def _unwrap(value: object) -> tuple[int, int]:
    """(QUILLON_UNWRAP_*, unwrap_width) for None, a bool, a width or 'all'."""
    if value is None or value is False:
        return 0, 0
    if value is True:
        return 1, 0
    if value == "all" and isinstance(value, str):
        return 2, 0
    if isinstance(value, int):
        if not 0 < value <= _C_INT_MAX:
            raise ValueError("quillon: unwrap as a width must be positive (unwrap='all' joins every line)")
        return 1, value
    raise TypeError(f"quillon: unwrap must be None, a bool, a positive int or 'all', not {value!r}")


def _size(value: object, what: str) -> int:
    if value is None:
        return 0
    if not isinstance(value, int) or isinstance(value, bool):
        raise TypeError(f"quillon: {what} must be an int or None, not {type(value).__name__}")
    if not 0 < value <= 2**63 - 1:
        raise ValueError(f"quillon: {what} must be positive")
    return value


def _category(value: object) -> int:
    if not isinstance(value, int) or isinstance(value, bool):
        raise TypeError(f"quillon: category must be an int, not {type(value).__name__}")
    # The program keeps the low four bits (-c21 is 5, -c-1 is 15).
    return value & 0xF


_BOOKMARKS_TYPES = "True, {'lines': REGEX, 'chapters': bool}, or a sequence of (offset, name)"


def _bookmarks(value: object) -> tuple[int, bytes | None, tuple[tuple[int, bytes], ...]]:
    """(chapters, bookmark_lines, bookmark_list) for the bookmarks option."""
    if value is None or isinstance(value, bool):
        return int(bool(value)), None, ()
    if isinstance(value, dict):
        unknown = set(value) - {"lines", "chapters"}
        if unknown:
            raise TypeError(f"quillon: bookmarks takes the keys 'lines' and 'chapters', not {sorted(unknown)}")
        chapters = _flag(value.get("chapters", False), "bookmarks['chapters']")
        lines = value.get("lines")
        if lines is not None and not isinstance(lines, str):
            raise TypeError(f"quillon: bookmarks['lines'] must be a str, not {type(lines).__name__}")
        return chapters, _string(lines, "bookmarks['lines']", False), ()
    if isinstance(value, (str, bytes, bytearray, memoryview)) or not isinstance(value, (list, tuple)):
        raise TypeError(f"quillon: bookmarks must be {_BOOKMARKS_TYPES}, not {type(value).__name__}")
    marks = []
    for mark in value:
        if not isinstance(mark, tuple) or len(mark) != 2:
            raise TypeError(f"quillon: a bookmark must be an (offset, name) pair, not {mark!r}")
        offset, name = mark
        if not isinstance(offset, int) or isinstance(offset, bool):
            raise TypeError(f"quillon: a bookmark's offset must be an int, not {type(offset).__name__}")
        if not 0 <= offset <= 2**63 - 1:
            raise ValueError(f"quillon: a bookmark's offset must not be negative: {offset}")
        encoded = _string(name, "a bookmark's name", True)
        if encoded is None:
            raise TypeError("quillon: a bookmark's name must be a str or bytes, not None")
        marks.append((offset, encoded))
    return 0, None, tuple(marks)


def _bookmark_of(offset: int, name: bytes) -> Bookmark:
    try:
        return Bookmark(offset, name.decode("utf-8"))
    except UnicodeDecodeError:
        return Bookmark(offset, name.decode("latin-1"))


def _bytes_like(data: object) -> None:
    if isinstance(data, str):
        raise TypeError("quillon: the input must be bytes, not str (encode it first)")


# The options as the extension takes them: stored, binary, category, name,
# charset, unwrap, unwrap_width, lf, max_output, format, chapters,
# bookmark_lines, bookmark_list.
_Options = tuple[int, int, int, bytes | None, bytes | None, int, int, int, int, int, int, bytes | None,
                 tuple[tuple[int, bytes], ...]]

# The databases a text becomes (QUILLON_FORMAT_*).
_FORMATS = {"palmdoc": 0, "ztxt": 1}


def _format(value: object) -> int:
    if not isinstance(value, str):
        raise TypeError(f"quillon: format must be 'palmdoc' or 'ztxt', not {type(value).__name__}")
    if value not in _FORMATS:
        raise ValueError(f"quillon: format must be 'palmdoc' or 'ztxt', not {value!r}")
    return _FORMATS[value]


def _encode_options(name: object, stored: object, binary: object, category: object, charset: object,
                    unwrap: object, bookmarks: object, max_output: object, format: object) -> _Options:
    mode, width = _unwrap(unwrap)
    chapters, lines, marks = _bookmarks(bookmarks)
    return (_flag(stored, "stored"), _flag(binary, "binary"), _category(category),
            _string(name, "name", True), _string(charset, "charset", False), mode, width, 0,
            _size(max_output, "max_output"), _format(format), chapters, lines, marks)


def _decode_options(binary: object, charset: object, lf: object, max_output: object) -> _Options:
    return (0, _flag(binary, "binary"), 0, None, _string(charset, "charset", False), 0, 0,
            _flag(lf, "lf"), _size(max_output, "max_output"), 0, 0, None, ())


def _result(code: int, data: bytes, report: tuple[Any, ...]) -> Result:
    (messages, records, records_decoded, text_length, unmapped, first_unmapped_line, records_left_out,
     damaged_records, cut_record, cut_before, name_cut, version, unknown_version, name,
     suggested_charset, marks) = report
    return Result(
        data=data,
        messages=[line for line in messages.split("\n") if line],
        code=None if code == 0 else _code_of(code),
        bookmarks=[_bookmark_of(offset, mark) for offset, mark in marks],
        name=name,
        records=records,
        records_decoded=records_decoded,
        text_length=text_length,
        unmapped=unmapped,
        first_unmapped_line=first_unmapped_line,
        records_left_out=records_left_out,
        damaged_records=damaged_records,
        cut_record=cut_record,
        cut_before=bool(cut_before),
        name_cut=bool(name_cut),
        version=version,
        unknown_version=bool(unknown_version),
        suggested_charset=suggested_charset or None,
    )


def _finish(code: int, data: bytes | None, report: tuple[Any, ...]) -> Result:
    if code < 0 or data is None:
        raise _error(code, [line for line in report[0].split("\n") if line])
    return _result(code, data, report)


# ---- Whole books --------------------------------------------------------


def text_to_database(data: bytes | bytearray | memoryview, *, name: str | bytes | None, stored: bool = False,
                     binary: bool = False, category: int = 0, charset: str | None = None,
                     unwrap: bool | int | Literal["all"] | None = None, bookmarks: Bookmarks = None,
                     max_output: int | None = None, format: Literal["palmdoc", "ztxt"] = "palmdoc") -> Result:
    """A text to a database, the bytes ``quillon [options] TEXT DB NAME`` writes.

    name: the story name (a str, stored as UTF-8 or in the set under a
    charset; or bytes), cut to 31 bytes; None: "" (an EPUB's title).
    stored: -n. binary: -b. category: -c# (its low four bits). charset: None keeps the text's bytes; a set's
    name, or "" for Palm OS Latin, means the text is UTF-8 (--charset).
    unwrap: True (--unwrap), a width N (--unwrap=N), 'all' (--unwrap=0).
    max_output: the most bytes to make, else TooLarge. format: 'palmdoc',
    or 'ztxt' for a zTXT book (--ztxt). bookmarks: True, the chapter
    headings found (--bookmarks); {"lines": REGEX} (--bookmark-lines, with
    "chapters": True both); or a sequence of (offset, name), offsets into
    the text as given (--bookmark-list).
    """
    _bytes_like(data)
    options = _encode_options(name, stored, binary, category, charset, unwrap, bookmarks, max_output, format)
    return _finish(*_quillon.convert(True, data, options))


def database_to_text(data: bytes | bytearray | memoryview, *, binary: bool = False, charset: str | None = None,
                     lf: bool = False, max_output: int | None = None) -> Result:
    """A database to its text, the bytes ``quillon -d [options] DB TEXT`` writes.

    binary: -b (LF stays LF, no clean-up). charset: read in that set and
    give UTF-8 ("" for Palm OS Latin). lf: LF line ends instead of CR LF.
    A damaged or cut-short database gives what could be read, with code set.
    zTXT, eReader and Mobipocket books are read too.
    """
    _bytes_like(data)
    options = _decode_options(binary, charset, lf, max_output)
    return _finish(*_quillon.convert(False, data, options))


# ---- Streams ------------------------------------------------------------


class _Stream:
    _encode = False

    def __init__(self, options: _Options) -> None:
        code, stream = _quillon.open_stream(self._encode, options)
        if stream is None:
            raise _error(code, [])
        self._stream = stream
        self.result: Result | None = None

    def feed(self, data: bytes | bytearray | memoryview, *,
             write: Callable[[bytes], object] | None = None) -> bytes:
        """Takes the next piece of input; returns the output known so far
        (b"" when ``write`` is given: the output goes to it, piece by piece)."""
        _bytes_like(data)
        code, out = self._stream.push(data, write)
        if code < 0:
            # The stream's finish gives the refusal with the program's words.
            messages: list[str] = []
            if code != _STATE:
                messages = [line for line in self._stream.finish(None)[2][0].split("\n") if line]
            raise _error(code, messages)
        return out

    def finish(self, *, write: Callable[[bytes], object] | None = None) -> Result:
        """Ends the input; the Result's data is the rest of the output (b""
        when ``write`` is given: the output goes to it, piece by piece)."""
        self.result = _finish(*self._stream.finish(write))
        return self.result

    def close(self) -> None:
        """Releases the stream (also when it was not finished)."""
        self._stream.close()

    def __enter__(self) -> Any:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()


class Decoder(_Stream):
    """A database fed in pieces of any size, its text given back as it is decoded.

    The same bytes, report and code as database_to_text; memory stays
    bounded whatever the database holds.
    """

    _encode = False

    def __init__(self, *, binary: bool = False, charset: str | None = None, lf: bool = False,
                 max_output: int | None = None) -> None:
        super().__init__(_decode_options(binary, charset, lf, max_output))


class Encoder(_Stream):
    """A text fed in pieces; finish() gives the database (its record list
    needs every record's size first), the bytes of text_to_database."""

    _encode = True

    def __init__(self, *, name: str | bytes | None, stored: bool = False, binary: bool = False, category: int = 0,
                 charset: str | None = None, unwrap: bool | int | Literal["all"] | None = None,
                 bookmarks: Bookmarks = None, max_output: int | None = None,
                 format: Literal["palmdoc", "ztxt"] = "palmdoc") -> None:
        super().__init__(_encode_options(name, stored, binary, category, charset, unwrap, bookmarks,
                                         max_output, format))


_CHUNK = 1 << 20


class _DecodingReader(io.RawIOBase):
    """The text of a database read from a binary file, decoded as it is read."""

    def __init__(self, source: IO[bytes], owned: bool, decoder: Decoder) -> None:
        self._source = source
        self._owned = owned
        self._decoder = decoder
        self._pending = memoryview(b"")
        self._ended = False
        self.result: Result | None = None

    def readable(self) -> bool:
        return True

    def readinto(self, buffer: Any) -> int:
        while not self._pending and not self._ended:
            piece = self._source.read(_CHUNK)
            if piece:
                self._pending = memoryview(self._decoder.feed(piece))
            else:
                self._ended = True
                self.result = self._decoder.finish()
                self._pending = memoryview(self.result.data)
        n = min(len(buffer), len(self._pending))
        memoryview(buffer).cast("B")[:n] = self._pending[:n]
        self._pending = self._pending[n:]
        return n

    def close(self) -> None:
        if not self.closed:
            self._decoder.close()
            if self._owned:
                self._source.close()
        super().close()


class _EncodingWriter(io.RawIOBase):
    """A text written in pieces; the database goes to the file on close."""

    def __init__(self, target: IO[bytes], owned: bool, encoder: Encoder) -> None:
        self._target = target
        self._owned = owned
        self._encoder = encoder
        self.result: Result | None = None

    def writable(self) -> bool:
        return True

    def write(self, data: Any) -> int:
        view = memoryview(data).cast("B")
        self._target.write(self._encoder.feed(view))
        return len(view)

    def close(self) -> None:
        if self.closed:
            return
        try:
            # Straight to the file: the database is not held a second time.
            self.result = self._encoder.finish(write=self._target.write)
        finally:
            self._encoder.close()
            if self._owned:
                self._target.close()
            super().close()


def open(file: str | bytes | os.PathLike[str] | IO[bytes], mode: Literal["rb", "wb"] = "rb",
         **options: Any) -> io.BufferedReader | io.BufferedWriter:
    """A database as a file of its text.

    mode "rb": ``file`` (a path, or a binary file open for reading) holds a
    database; reading gives its text, decoded as it is read, with the options
    of database_to_text. mode "wb": the text written goes to a database in
    ``file``, written on close, with the options of text_to_database (name
    required). The raw stream's ``result`` holds the Result once the end was
    read or the file closed: ``f.raw.result``.
    """
    if mode not in ("rb", "wb"):
        raise ValueError(f"quillon.open: mode must be 'rb' or 'wb', not {mode!r}")
    owned = isinstance(file, (str, bytes, os.PathLike))
    if mode == "rb":
        decoder = Decoder(**options)
        source = builtins.open(file, "rb") if isinstance(file, (str, bytes, os.PathLike)) else file
        return io.BufferedReader(_DecodingReader(source, owned, decoder), _CHUNK)
    encoder = Encoder(**options)
    target = builtins.open(file, "wb") if isinstance(file, (str, bytes, os.PathLike)) else file
    return io.BufferedWriter(_EncodingWriter(target, owned, encoder), _CHUNK)
