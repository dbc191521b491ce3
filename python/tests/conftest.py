"""Where the build's programs and the corpus are, from the environment CTest sets."""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path
from typing import List

import pytest

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))

REPOSITORY = HERE.parent.parent
BIN = Path(os.environ.get("QUIBEL_BIN_DIR", REPOSITORY / "build" / "bin"))
BUILD = Path(os.environ.get("QUIBEL_BUILD_DIR", REPOSITORY / "build"))
CORPUS = Path(os.environ.get("QUIBEL_CORPUS_DIR", REPOSITORY.parent / "shared" / "corpus"))
SANITIZED = os.environ.get("QUIBEL_SANITIZED") == "1"
os.environ.setdefault("QUIBEL_LIBRARY", str(BUILD / "lib" / "libquibel.so.1"))


def corpus_songs() -> List[str]:
    """The corpus's songs (not the register dumps, not the README), sorted; one
    placeholder when the folder is missing, so that the tests using it skip."""
    if not CORPUS.is_dir():
        return ["(corpus missing)"]
    return sorted(p.name for p in CORPUS.iterdir() if p.is_file() and p.suffix not in (".debugay", ".md"))


def corpus_file(name: str) -> Path:
    if not CORPUS.is_dir():
        pytest.skip(f"corpus folder {CORPUS} missing")
    path = CORPUS / name
    if not path.is_file():
        pytest.skip(f"corpus file {path} missing")
    return path


def program(name: str) -> Path:
    path = BIN / name
    if not path.is_file():
        pytest.skip(f"{path} not built")
    return path


def run_bytes(*command: object, limit: int = -1) -> bytes:
    """A program's standard output (its first `limit` bytes, then it is stopped)."""
    with subprocess.Popen([str(c) for c in command], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL) as process:
        assert process.stdout is not None
        data = process.stdout.read() if limit < 0 else process.stdout.read(limit)
        process.kill()
    return data
