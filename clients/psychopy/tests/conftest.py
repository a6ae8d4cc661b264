# SPDX-License-Identifier: GPL-3.0-or-later
"""The plugin's tests: the device class on the ioHub stand-in of this folder, against a
real ocumetra-headless on loopback (the runner of the Python client's tests)."""

from __future__ import annotations

import sys
from pathlib import Path
from typing import Iterator

import pytest

HERE = Path(__file__).resolve().parent
PLUGIN = HERE.parent
CLIENTS = PLUGIN.parent
# Without installing: the stand-in for ioHub, the client, the plugin, the tracker runner.
for path in (HERE / "iohub_stand_in", CLIENTS / "python", PLUGIN, CLIENTS / "python" / "tests"):
    sys.path.insert(0, str(path))

from headless_tracker import HeadlessTracker  # noqa: E402


@pytest.fixture
def tracker_process(tmp_path: Path) -> Iterator[HeadlessTracker]:
    tracker = HeadlessTracker(tmp_path, frame_rate=120.0).start()
    yield tracker
    if tracker.process is not None and tracker.process.poll() is None:
        tracker.stop()
