# The wheel holds the package and nothing else: the extension needs only
# the C library (the library and the C++ runtime are inside it) and shows
# only its entry point.
import glob
import os
import re
import subprocess
import sys
import zipfile

from conftest import ROOT


def the_wheel():
    wheels = glob.glob(os.environ.get("QUILLON_WHEEL", str(ROOT / "build-python" / "dist" / "*.whl")))
    assert len(wheels) == 1, wheels
    return wheels[0]


def test_the_wheel_holds_the_package_alone():
    wheel = the_wheel()
    assert re.search(r"quillon-[0-9.]+-cp311-abi3-linux_\w+\.whl$", wheel), wheel
    names = sorted(n for n in zipfile.ZipFile(wheel).namelist() if not n.startswith("quillon-"))
    assert names == ["quillon/__init__.py", "quillon/_quillon.abi3.so", "quillon/_quillon.pyi", "quillon/py.typed"]


def test_the_extension_needs_only_the_c_library(quillon):
    from quillon import _quillon
    dynamic = subprocess.run(["readelf", "--dynamic", "--wide", _quillon.__file__], capture_output=True, text=True,
                             check=True).stdout
    needed = set(re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic))
    # glibc's parts alone: no C++ runtime, no libgcc_s, no utf8proc.
    assert needed and all(re.fullmatch(r"(libc|libm|libpthread|ld-linux[-\w]*)\.so\.\d+", n) for n in needed), needed
    symbols = subprocess.run(["nm", "--dynamic", "--defined-only", _quillon.__file__], capture_output=True, text=True,
                             check=True).stdout.split("\n")
    assert [line.split()[-1] for line in symbols if line] == ["PyInit__quillon"]
    assert sys.version_info >= (3, 11)
