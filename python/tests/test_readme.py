# The examples of the package's README and of the tree's README run as
# written, from a folder laid out as the top of the tree after the build.
import re
import shutil
import subprocess
import sys

import pytest

from conftest import ROOT

BLOCKS = [(readme, i, block)
          for readme in ("python/README.md", "README.md")
          for i, block in enumerate(re.findall(r"```python\n(.*?)```", (ROOT / readme).read_text(), re.S))]


def test_there_are_examples():
    assert sum(1 for readme, _, _ in BLOCKS if readme == "python/README.md") >= 3
    assert any(readme == "README.md" for readme, _, _ in BLOCKS)


@pytest.mark.parametrize("readme, index, block", BLOCKS, ids=[f"{r} {i}" for r, i, _ in BLOCKS])
def test_example_runs(tmp_path, readme, index, block):
    (tmp_path / "samples").mkdir()
    (tmp_path / "build-python").mkdir()
    shutil.copy(ROOT / "samples" / "alice29.txt", tmp_path / "samples")
    run = subprocess.run([sys.executable, "-c", block], cwd=tmp_path, capture_output=True, text=True)
    assert run.returncode == 0, f"{readme}, example {index + 1}:\n{run.stderr}"
