# The type hints the wheel ships (py.typed, the annotations, the
# extension's stub) hold: mypy --strict passes the package itself and a
# program that uses it, and catches that program's wrong calls (every
# "type: ignore" below must be needed: --strict warns of unused ones).
import os
import subprocess
import sys
import textwrap

CONSUMER = textwrap.dedent("""
    import io
    import quillon

    r: quillon.Result = quillon.text_to_database(b"x", name="x", charset="", unwrap=True, stored=False,
                                                 binary=False, category=3, max_output=None)
    quillon.text_to_database(bytearray(b"x"), name=b"x", unwrap="all")
    quillon.text_to_database(memoryview(b"x"), name="x", unwrap=70)
    t = quillon.database_to_text(r.data, lf=True, charset="koi8-r", binary=False)
    lines: list[str] = t.messages
    code: str | None = t.code
    count: int = t.records + t.damaged_records + t.cut_record
    v: str = quillon.__version__
    marks: list[quillon.Bookmark] = quillon.text_to_database(b"x", name="x", bookmarks=True).bookmarks
    quillon.text_to_database(b"x", name="x", bookmarks=[quillon.Bookmark(0, "a"), (10, b"b")], format="ztxt")
    quillon.text_to_database(b"x", name="x", bookmarks={"lines": "^CHAPTER", "chapters": True})
    first: int = marks[0].offset if marks else 0
    with quillon.Decoder(lf=True) as d:
        out: bytes = d.feed(memoryview(r.data))
        rest: quillon.Result = d.finish()
    e = quillon.Encoder(name="x", unwrap=True)
    e.feed(b"text", write=io.BytesIO().write)
    with quillon.open(io.BytesIO(r.data)) as f:
        text: bytes = f.read()
    try:
        rest.check()
    except quillon.Error as failure:
        c: str = failure.code
        n: int = failure.result
    quillon.text_to_database(b"x", nmae="x")  # type: ignore[call-arg]
    quillon.database_to_text("text")  # type: ignore[arg-type]
    quillon.text_to_database(b"x", name="x", stored="no")  # type: ignore[arg-type]
    quillon.text_to_database(b"x", name="x", unwrap="some")  # type: ignore[arg-type]
    quillon.database_to_text(b"x", unwrap=True)  # type: ignore[call-arg]
    bad: int = t.code  # type: ignore[assignment]
    quillon.text_to_database(b"x", name="x", format="mobi")  # type: ignore[arg-type]
    quillon.text_to_database(b"x", name="x", bookmarks=5)  # type: ignore[arg-type]
""")


def mypy(*args, cwd=None):
    return subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--cache-dir", os.devnull,
                           *args], capture_output=True, text=True, cwd=cwd)


def test_the_package_checks_strictly(quillon):
    folder = os.path.dirname(os.path.dirname(quillon.__file__))
    run = mypy("-p", "quillon", cwd=folder)
    assert run.returncode == 0, run.stdout + run.stderr
    for name in ("py.typed", "_quillon.pyi"):
        assert os.path.exists(os.path.join(os.path.dirname(quillon.__file__), name))


def test_a_program_using_it_checks_and_its_mistakes_are_caught(tmp_path):
    program = tmp_path / "consumer.py"
    program.write_text(CONSUMER)
    run = mypy(str(program))
    assert run.returncode == 0, run.stdout + run.stderr
