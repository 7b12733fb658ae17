#!/usr/bin/env bash
# The Python package: scripts/build_python.sh, then its one wheel installed
# alone (no index) into a fresh virtual environment and tested with pytest
# against the native program built beside it. The environment sees Debian's
# pytest (--system-site-packages) and nothing of the tree: the tests import
# the installed package.
#   QUILLON_PYTHON  the Python to build and test with (default /usr/bin/python3)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
python=${QUILLON_PYTHON:-/usr/bin/python3}

bash scripts/build_python.sh

work=$(mktemp -d "${TMPDIR:-/tmp}/quillon-python-XXXXXX")
trap 'rm -rf "$work"' EXIT
"$python" -m venv --system-site-packages "$work/venv"
"$work/venv/bin/python" -m pip install --quiet --no-index --no-deps build-python/dist/*.whl
export QUILLON_BINARY=$root/build-python/lib/quillon
QUILLON_WHEEL=$(ls "$root"/build-python/dist/*.whl)
export QUILLON_WHEEL
# The licence and that of utf8proc, which the extension carries, in the wheel.
"$python" - "$QUILLON_WHEEL" "$root" <<'EOF'
import sys, zipfile
wheel = zipfile.ZipFile(sys.argv[1])
held = {n.rsplit("/", 1)[-1]: n for n in wheel.namelist() if ".dist-info/" in n}
import glob, os
trees = ["LICENSE"] + sorted(os.path.relpath(p, sys.argv[2]) for p in glob.glob(f"{sys.argv[2]}/licenses/*.txt"))
for name, tree in ((t.rsplit("/", 1)[-1], t) for t in trees):
    with open(f"{sys.argv[2]}/{tree}", "rb") as f:
        if name not in held or wheel.read(held[name]) != f.read():
            sys.exit(f"the wheel does not carry {tree}")
EOF
# From outside the tree, so that only the installed package can be imported.
cd "$work"
PYTHONDONTWRITEBYTECODE=1 "$work/venv/bin/python" -m pytest -q -p no:cacheprovider "$root/python/tests"
