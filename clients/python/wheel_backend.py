# SPDX-License-Identifier: GPL-3.0-or-later
"""A minimal PEP 517 build backend for the one-module client.

It writes the wheel (and an sdist) with the standard library alone, so that
``pip install clients/python`` needs no build tool from a package index.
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
_MODULE = "ocumetra_client.py"
_NAME = "ocumetra_client"
_DIST = "ocumetra-client"


def _version() -> str:
    with open(os.path.join(_HERE, _MODULE), encoding="utf-8") as f:
        match = re.search(r'^__version__ = "([^"]+)"', f.read(), re.M)
    if match is None:
        raise RuntimeError(f"no __version__ in {_MODULE}")
    return match.group(1)


def _metadata() -> str:
    return (
        "Metadata-Version: 2.1\n"
        f"Name: {_DIST}\n"
        f"Version: {_version()}\n"
        "Summary: Client for the Ocumetra eye tracker's network interface\n"
        "License: GPL-3.0-or-later\n"
        "Requires-Python: >=3.9\n"
    )


def _record_line(path: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{path},sha256={digest},{len(data)}\n"


def _write_wheel(directory: str, files: Dict[str, bytes]) -> str:
    version = _version()
    info = f"{_NAME}-{version}.dist-info"
    files = dict(files)
    files[f"{info}/METADATA"] = _metadata().encode()
    files[f"{info}/WHEEL"] = (
        "Wheel-Version: 1.0\nGenerator: wheel_backend\nRoot-Is-Purelib: true\n"
        "Tag: py3-none-any\n"
    ).encode()
    record = "".join(_record_line(p, d) for p, d in files.items()) + f"{info}/RECORD,,\n"
    files[f"{info}/RECORD"] = record.encode()
    name = f"{_NAME}-{version}-py3-none-any.whl"
    with zipfile.ZipFile(os.path.join(directory, name), "w", zipfile.ZIP_DEFLATED) as wheel:
        for path, data in files.items():
            wheel.writestr(path, data)
    return name


def _module_bytes() -> bytes:
    with open(os.path.join(_HERE, _MODULE), "rb") as f:
        return f.read()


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
    return _write_wheel(wheel_directory, {_MODULE: _module_bytes()})


def build_editable(
    wheel_directory: str,
    config_settings: Optional[dict] = None,
    metadata_directory: Optional[str] = None,
) -> str:
    # A path file puts this folder on sys.path, so edits to the module take effect.
    return _write_wheel(wheel_directory, {f"{_NAME}.pth": (_HERE + "\n").encode()})


def build_sdist(sdist_directory: str, config_settings: Optional[dict] = None) -> str:
    base = f"{_NAME}-{_version()}"
    name = f"{base}.tar.gz"
    with tarfile.open(os.path.join(sdist_directory, name), "w:gz") as sdist:
        for entry in ("pyproject.toml", "wheel_backend.py", _MODULE):
            sdist.add(os.path.join(_HERE, entry), arcname=f"{base}/{entry}")
        data = _metadata().encode()
        info = tarfile.TarInfo(f"{base}/PKG-INFO")
        info.size = len(data)
        sdist.addfile(info, io.BytesIO(data))
    return name
