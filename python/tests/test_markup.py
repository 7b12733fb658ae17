# EPUB books and HTML pages through text_to_database, found by their
# content, as the program converts them; the book's title as the name when
# none is given; a book that cannot be read and an encrypted one refused.
import io
import zipfile

import pytest

from conftest import ROOT, run_native

FIXTURES = ROOT / "tests" / "fixtures" / "epub"


def epub_of(folder, extra=None):
    """The folder as an EPUB: mimetype first and stored, the rest deflated."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        z.write(folder / "mimetype", "mimetype", compress_type=zipfile.ZIP_STORED)
        for path in sorted(folder.rglob("*")):
            if path.is_file() and path.name != "mimetype":
                z.write(path, path.relative_to(folder).as_posix(), compress_type=zipfile.ZIP_DEFLATED)
        for name, content in (extra or {}).items():
            z.writestr(name, content)
    return out.getvalue()


HTML = ("<!DOCTYPE html><html><head><meta charset='utf-8'><title>A page</title></head><body>"
        "<h1>Chapter One</h1><p>Grüße &amp; café,<br>a line.</p><ul><li>one</li><li>two</li></ul>"
        "<script>never()</script><h2>Chapter Two</h2><p>The end.</p></body></html>").encode()
BOOKS = {"epub2": epub_of(FIXTURES / "epub2"), "epub3": epub_of(FIXTURES / "epub3"), "html": HTML}


@pytest.mark.parametrize("kind", list(BOOKS))
def test_markup_becomes_the_programs_database(quillon, kind):
    book = BOOKS[kind]
    for name, options, switches in ((None, {}, []), ("Given name", {}, []),
                                    (None, {"charset": "windows-1250"}, ["--charset=windows-1250"]),
                                    (None, {"stored": True, "category": 4}, ["-n", "-c4"])):
        status, written, messages = run_native(switches, book, name)
        result = quillon.text_to_database(book, name=name, **options)
        assert status == 0 and result.code is None, (kind, name, options)
        assert result.data == written, (kind, name, options)
        assert result.messages == messages, (kind, name, options)
    # Without a name, the book's title.
    assert quillon.text_to_database(book, name=None).name == {"epub2": "Second Edition", "epub3": "A Small Book",
                                                              "html": "A page"}[kind]


def test_a_book_that_cannot_be_read(quillon):
    cut = BOOKS["epub3"][: len(BOOKS["epub3"]) // 2]
    status, written, messages = run_native([], cut, "x")
    assert (status, written) == (3, None)
    with pytest.raises(quillon.NotABook) as caught:
        quillon.text_to_database(cut, name="x")
    assert caught.value.code == "QUILLON_E_NOT_BOOK" and str(caught.value)


def test_an_encrypted_book_is_refused(quillon):
    encryption = ('<encryption xmlns="urn:oasis:names:tc:opendocument:xmlns:container" '
                  'xmlns:enc="http://www.w3.org/2001/04/xmlenc#"><enc:EncryptedData><enc:EncryptionMethod '
                  'Algorithm="http://www.w3.org/2001/04/xmlenc#aes128-cbc"/><enc:CipherData><enc:CipherReference '
                  'URI="OPS/text/a.html"/></enc:CipherData></enc:EncryptedData></encryption>')
    book = epub_of(FIXTURES / "epub2", {"META-INF/encryption.xml": encryption})
    status, written, messages = run_native([], book, "x")
    assert (status, written) == (3, None)
    with pytest.raises(quillon.Encrypted) as caught:
        quillon.text_to_database(book, name="x")
    assert caught.value.code == "QUILLON_E_ENCRYPTED"
