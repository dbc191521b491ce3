"""A PEP 517 backend for the pure-Python quibel package, standard library only.

It packs quibel/ as it is into a py3-none-any wheel (or a source archive), with
the name, version and requirements of pyproject.toml.
"""

from __future__ import annotations

import base64
import hashlib
import io
import os
import tarfile
import zipfile
from pathlib import Path
from typing import Dict, List, Optional, Tuple

try:
    import tomllib
except ImportError:  # before 3.11
    tomllib = None  # type: ignore[assignment]

ROOT = Path(__file__).resolve().parent.parent
PACKAGE = "quibel"


def _project() -> Tuple[str, str, str, List[str], str]:
    text = (ROOT / "pyproject.toml").read_text("utf-8")
    if tomllib is not None:
        project = tomllib.loads(text)["project"]
        return (project["name"], project["version"], project["description"], project["dependencies"],
                project["requires-python"])
    # Without tomllib: the few plain lines this file holds.
    values: Dict[str, str] = {}
    for line in text.splitlines():
        key, _, value = line.partition("=")
        values[key.strip()] = value.strip()
    deps = [d.strip().strip('"') for d in values["dependencies"].strip("[]").split(",") if d.strip()]
    return (values["name"].strip('"'), values["version"].strip('"'), values["description"].strip('"'), deps,
            values["requires-python"].strip('"'))


def _metadata() -> str:
    name, version, summary, dependencies, python = _project()
    lines = ["Metadata-Version: 2.1", f"Name: {name}", f"Version: {version}", f"Summary: {summary}",
             f"Requires-Python: {python}"]
    lines += [f"Requires-Dist: {d}" for d in dependencies]
    lines += ["Provides-Extra: write", "Requires-Dist: soundfile; extra == 'write'"]
    return "\n".join(lines) + "\n"


def _sources() -> List[Path]:
    return sorted(p for p in (ROOT / PACKAGE).rglob("*")
                  if p.is_file() and "__pycache__" not in p.parts and p.suffix != ".pyc")


def _dist_info() -> str:
    name, version, *_ = _project()
    return f"{name}-{version}.dist-info"


def _record_line(path: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{path},sha256={digest},{len(data)}"


def _write_wheel(directory: str, editable: bool) -> str:
    name, version, *_ = _project()
    wheel_name = f"{name}-{version}-py3-none-any.whl"
    files: List[Tuple[str, bytes]] = []
    if editable:  # a path entry pointing at this folder
        files.append((f"_{name}_editable.pth", (str(ROOT) + "\n").encode()))
    else:
        files += [(p.relative_to(ROOT).as_posix(), p.read_bytes()) for p in _sources()]
    info = _dist_info()
    files += [
        (f"{info}/METADATA", _metadata().encode()),
        (f"{info}/WHEEL", b"Wheel-Version: 1.0\nGenerator: quibel_build\nRoot-Is-Purelib: true\nTag: py3-none-any\n"),
        (f"{info}/top_level.txt", f"{PACKAGE}\n".encode()),
    ]
    record = [_record_line(path, data) for path, data in files] + [f"{info}/RECORD,,"]
    files.append((f"{info}/RECORD", ("\n".join(record) + "\n").encode()))
    with zipfile.ZipFile(os.path.join(directory, wheel_name), "w", zipfile.ZIP_DEFLATED) as wheel:
        for path, data in files:
            wheel.writestr(zipfile.ZipInfo(path, date_time=(1980, 1, 1, 0, 0, 0)), data, zipfile.ZIP_DEFLATED)
    return wheel_name


def build_wheel(wheel_directory: str, config_settings: Optional[dict] = None,
                metadata_directory: Optional[str] = None) -> str:
    return _write_wheel(wheel_directory, editable=False)


def build_editable(wheel_directory: str, config_settings: Optional[dict] = None,
                   metadata_directory: Optional[str] = None) -> str:
    return _write_wheel(wheel_directory, editable=True)


def build_sdist(sdist_directory: str, config_settings: Optional[dict] = None) -> str:
    name, version, *_ = _project()
    base = f"{name}-{version}"
    members = [(p.relative_to(ROOT).as_posix(), p.read_bytes()) for p in _sources()]
    members += [(p.relative_to(ROOT).as_posix(), p.read_bytes())
                for p in [ROOT / "pyproject.toml", Path(__file__).resolve()]]
    members.append(("PKG-INFO", _metadata().encode()))
    archive = f"{base}.tar.gz"
    with tarfile.open(os.path.join(sdist_directory, archive), "w:gz") as tar:
        for path, data in members:
            entry = tarfile.TarInfo(f"{base}/{path}")
            entry.size = len(data)
            entry.mode = 0o644
            tar.addfile(entry, io.BytesIO(data))
    return archive
