# SPDX-License-Identifier: GPL-3.0-or-later
"""Fixtures: real ocumetra-headless processes on the simulated camera (see headless_tracker)."""

from __future__ import annotations

import sys
from pathlib import Path
from typing import Iterator

import pytest

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))  # the client module, without installing it

from headless_tracker import HeadlessTracker  # noqa: E402


@pytest.fixture(scope="module")
def tracker_process(tmp_path_factory: pytest.TempPathFactory) -> Iterator[HeadlessTracker]:
    """A tracker at 60 fps shared by the tests of a module (one client at a time)."""
    tracker = HeadlessTracker(tmp_path_factory.mktemp("ocumetra")).start()
    yield tracker
    assert tracker.stop() == 0


@pytest.fixture
def own_tracker_process(tmp_path: Path) -> Iterator[HeadlessTracker]:
    """A tracker for one test, which may stop it to read the files written at exit."""
    tracker = HeadlessTracker(tmp_path).start()
    yield tracker
    if tracker.process is not None and tracker.process.poll() is None:
        tracker.stop()
