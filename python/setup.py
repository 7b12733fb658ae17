# The extension over the library's static archive, which
# scripts/build_python.sh builds first and names here:
#   QUILLON_STATIC_LIBRARY  the merged archive, libquillon.a
#   QUILLON_INCLUDE         the folder of quillon.h (its version is the package's)
# The C++ runtime goes in too, so the wheel needs nothing but the C library.
import os
import re
import subprocess

from setuptools import Extension, setup
from wheel.bdist_wheel import bdist_wheel


def required(variable):
    value = os.environ.get(variable)
    if not value:
        raise SystemExit(f"{variable} is not set: build the wheel with scripts/build_python.sh")
    return os.path.abspath(value)


include = required("QUILLON_INCLUDE")
archive = required("QUILLON_STATIC_LIBRARY")
with open(os.path.join(include, "quillon.h"), encoding="utf-8") as header:
    version = re.search(r'#define QUILLON_VERSION_STRING "([^"]+)"', header.read()).group(1)

# The oldest CPython whose limited API has the buffer calls used.
limited = os.environ.get("QUILLON_LIMITED_API", "1") == "1"
cxx = os.environ.get("CXX", "g++")
runtime = subprocess.run([cxx, "-print-file-name=libstdc++.a"], check=True,
                         capture_output=True, text=True).stdout.strip()


class Abi3Wheel(bdist_wheel):
    def finalize_options(self):
        super().finalize_options()
        if limited:
            self.py_limited_api = "cp311"


extension = Extension(
    "quillon._quillon",
    sources=["src/quillon/_quillon.c"],
    include_dirs=[include],
    define_macros=[("QUILLON_STATIC", None)] + ([("Py_LIMITED_API", "0x030B0000")] if limited else []),
    extra_compile_args=["-O2", "-Wall", "-Wextra"],
    extra_objects=[archive, runtime],
    # Only PyInit__quillon leaves the module; the library and the C++
    # runtime stay inside it.
    extra_link_args=["-static-libgcc", "-Wl,--exclude-libs,ALL", "-Wl,--gc-sections"],
    libraries=["m", "pthread"],
    py_limited_api=limited,
    depends=[archive, os.path.join(include, "quillon.h")],
)

setup(version=version, ext_modules=[extension], cmdclass={"bdist_wheel": Abi3Wheel})
