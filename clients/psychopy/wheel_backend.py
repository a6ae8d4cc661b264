# SPDX-License-Identifier: GPL-3.0-or-later
"""A minimal PEP 517 build backend for the plugin package.

It writes the wheel (with the entry point ioHub looks for and the two YAML files) and an
sdist with the standard library alone, so that
``pip install --no-deps --no-build-isolation clients/psychopy`` needs no build tool from
a package index.
"""

from __future__ import annotations

import base64
import hashlib
import io
import os
import re
import tarfile
import zipfile
from typing import Dict, List, Optional

_HERE = os.path.dirname(os.path.abspath(__file__))
_PACKAGE = "psychopy_eyetracker_ocumetra"
_DIST = "psychopy-eyetracker-ocumetra"
_ENTRY_POINTS = (
    "[psychopy.iohub.devices.eyetracker]\n"
    f"ocumetra = {_PACKAGE}.ocumetra\n"
)
_SUFFIXES = (".py", ".yaml")


def _version() -> str:
    with open(os.path.join(_HERE, _PACKAGE, "__init__.py"), encoding="utf-8") as f:
        match = re.search(r'^__version__ = "([^"]+)"', f.read(), re.M)
    if match is None:
        raise RuntimeError(f"no __version__ in {_PACKAGE}/__init__.py")
    return match.group(1)


def _metadata() -> str:
    return (
        "Metadata-Version: 2.1\n"
        f"Name: {_DIST}\n"
        f"Version: {_version()}\n"
        "Summary: PsychoPy ioHub eye-tracker plugin for the Ocumetra eye tracker\n"
        "License: GPL-3.0-or-later\n"
        "Requires-Python: >=3.8\n"
        "Requires-Dist: ocumetra-client>=1.1\n"
    )


def _package_files() -> Dict[str, bytes]:
    files: Dict[str, bytes] = {}
    root = os.path.join(_HERE, _PACKAGE)
    for folder, dirs, names in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d != "__pycache__")
        for name in sorted(names):
            if name.endswith(_SUFFIXES):
                path = os.path.join(folder, name)
                with open(path, "rb") as f:
                    files[os.path.relpath(path, _HERE).replace(os.sep, "/")] = f.read()
    return files


def _record_line(path: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{path},sha256={digest},{len(data)}\n"


def _write_wheel(directory: str, files: Dict[str, bytes]) -> str:
    version = _version()
    info = f"{_PACKAGE}-{version}.dist-info"
    files = dict(files)
    files[f"{info}/METADATA"] = _metadata().encode()
    files[f"{info}/entry_points.txt"] = _ENTRY_POINTS.encode()
    files[f"{info}/WHEEL"] = (
        "Wheel-Version: 1.0\nGenerator: wheel_backend\nRoot-Is-Purelib: true\n"
        "Tag: py3-none-any\n"
    ).encode()
    record = "".join(_record_line(p, d) for p, d in files.items()) + f"{info}/RECORD,,\n"
    files[f"{info}/RECORD"] = record.encode()
    name = f"{_PACKAGE}-{version}-py3-none-any.whl"
    with zipfile.ZipFile(os.path.join(directory, name), "w", zipfile.ZIP_DEFLATED) as wheel:
        for path, data in files.items():
            wheel.writestr(path, data)
    return name


def get_requires_for_build_wheel(config_settings: Optional[dict] = None) -> List[str]:
    return []


def get_requires_for_build_sdist(config_settings: Optional[dict] = None) -> List[str]:
    return []


def get_requires_for_build_editable(config_settings: Optional[dict] = None) -> List[str]:
    return []


def build_wheel(
    wheel_directory: str,
    config_settings: Optional[dict] = None,
    metadata_directory: Optional[str] = None,
) -> str:
    return _write_wheel(wheel_directory, _package_files())


def build_editable(
    wheel_directory: str,
    config_settings: Optional[dict] = None,
    metadata_directory: Optional[str] = None,
) -> str:
    # A path file puts this folder on sys.path, so edits take effect.
    return _write_wheel(wheel_directory, {f"{_PACKAGE}.pth": (_HERE + "\n").encode()})


def build_sdist(sdist_directory: str, config_settings: Optional[dict] = None) -> str:
    base = f"{_PACKAGE}-{_version()}"
    name = f"{base}.tar.gz"
    with tarfile.open(os.path.join(sdist_directory, name), "w:gz") as sdist:
        for entry in ("pyproject.toml", "wheel_backend.py", "README.md"):
            sdist.add(os.path.join(_HERE, entry), arcname=f"{base}/{entry}")
        for path in _package_files():
            sdist.add(os.path.join(_HERE, path), arcname=f"{base}/{path}")
        data = _metadata().encode()
        info = tarfile.TarInfo(f"{base}/PKG-INFO")
        info.size = len(data)
        sdist.addfile(info, io.BytesIO(data))
    return name
