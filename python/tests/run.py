"""Runs the package's tests under this interpreter; exit status 77 (skipped) with the
reason when NumPy or pytest is missing for it."""

import importlib.util
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

missing = [name for name in ("pytest", "numpy") if importlib.util.find_spec(name) is None]
if missing:
    print(f"skipped: {' and '.join(missing)} not installed for {sys.executable} "
          "(Debian: apt install python3-numpy python3-pytest)")
    sys.exit(77)

sys.path.insert(0, os.path.dirname(HERE))  # the package from this checkout
import pytest  # noqa: E402

sys.exit(pytest.main([HERE, "-q", "-rs", "-p", "no:cacheprovider", *sys.argv[1:]]))
