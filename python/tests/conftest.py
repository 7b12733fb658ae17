# What the package's tests share: where the tree and the native program
# are, the program run on files, and databases built by hand.
import os
import struct
import subprocess
import tempfile
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
GOLDEN = ROOT / "tests" / "golden"
SAMPLE = (ROOT / "samples" / "alice29.txt").read_bytes()


def native_program():
    """The program the package is held against (QUILLON_BINARY, set by
    scripts/test.d/python.sh; build-python/lib/quillon otherwise)."""
    path = Path(os.environ.get("QUILLON_BINARY", ROOT / "build-python" / "lib" / "quillon"))
    assert path.is_file(), f"{path}: the program is missing (bash scripts/build_python.sh builds it)"
    return path


def run_native(switches, data, story_name=None):
    """The program on files: (status, the bytes it wrote or None, its
    message lines under --quiet without the "PATH: " before them)."""
    with tempfile.TemporaryDirectory(prefix="quillon-python-") as work:
        source = os.path.join(work, "in")
        target = os.path.join(work, "out")
        Path(source).write_bytes(data)
        args = [str(native_program()), "--quiet", *switches, source, target]
        if story_name is not None:
            args.append(story_name)
        run = subprocess.run(args, capture_output=True)
        printed = (run.stdout + run.stderr).decode("utf-8", "replace")
        prefix = source + ": "
        messages = [line[len(prefix):] if line.startswith(prefix) else line
                    for line in printed.split("\n") if line]
        written = Path(target).read_bytes() if os.path.exists(target) else None
        return run.returncode, written, messages


def switches_of(options, decode):
    s = ["-d"] if decode else []
    if options.get("stored"):
        s.append("-n")
    if options.get("binary"):
        s.append("-b")
    if options.get("category"):
        s.append(f"-c{options['category']}")
    if options.get("charset") is not None:
        s.append(f"--charset={options['charset'] or 'palm-latin'}")
    if options.get("lf"):
        s.append("--lf")
    if options.get("format") == "ztxt":
        s.append("--ztxt")
    unwrap = options.get("unwrap")
    if unwrap == "all":
        s.append("--unwrap=0")
    elif unwrap is True:
        s.append("--unwrap")
    elif unwrap:
        s.append(f"--unwrap={unwrap}")
    return s


def native_encode(text, **options):
    name = options.pop("name", "")
    return run_native(switches_of(options, False), text, name)


def native_decode(database, **options):
    return run_native(switches_of(options, True), database)


def palm_database(records, type_=b"TEXt", creator=b"REAd", name=b"x"):
    """A Palm database around the records given, as another writer makes one."""
    header = name.ljust(32, b"\0")[:32] + struct.pack(">HHIIIIII4s4sIIH", 0, 0, 0, 0, 0, 0, 0, 0,
                                                       type_, creator, 0, 0, len(records))
    offset = len(header) + 8 * len(records) + 2
    entries = b""
    for i, r in enumerate(records):
        entries += struct.pack(">IBBH", offset, 0x40, 0, i)
        offset += len(r)
    return header + entries + b"\0\0" + b"".join(records)


def record_zero(text_records, text_length, at12=0, version=1, tail=b""):
    return struct.pack(">HHIHHHH", version, 0, text_length, text_records, 4096, at12, 0) + tail


def record_offset(database, record):
    return struct.unpack_from(">I", database, 78 + 8 * record)[0]


@pytest.fixture(scope="session")
def quillon():
    import quillon as q
    return q
