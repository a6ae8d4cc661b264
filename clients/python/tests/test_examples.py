# SPDX-License-Identifier: GPL-3.0-or-later
"""The example script and the latency benchmark run against a real tracker."""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

from headless_tracker import HeadlessTracker

CLIENT = Path(__file__).resolve().parents[1]


def test_gaze_print_prints_samples(tracker_process: HeadlessTracker) -> None:
    result = subprocess.run(
        [
            sys.executable,
            str(CLIENT / "examples" / "gaze_print.py"),
            "--tcp-port", str(tracker_process.tcp_port),
            "--udp-int-port", str(tracker_process.udp_int_port),
            "--udp-string-port", str(tracker_process.udp_string_port),
            "--seconds", "0.5",
        ],
        capture_output=True,
        text=True,
        timeout=60,
        env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"),
    )
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert sum(line.startswith("t=") for line in lines) >= 10, result.stdout
    assert "0 malformed lines skipped" in lines[-1]
    tracker_process.wait_for_output("network udp string: 127.0.0.1:gaze_print end")


def test_latency_benchmark_measures_every_streamed_frame(tmp_path: Path) -> None:
    # Briefly, so the script keeps working; its figures are not judged here.
    sys.path.insert(0, str(CLIENT / "benchmarks"))
    try:
        import latency
    finally:
        sys.path.pop(0)
    figures = latency.measure(fps=200.0, seconds=1.0, folder=tmp_path)
    assert figures.samples >= 100
    assert figures.samples == figures.frames, "every frame between the first and last sample"
    assert min(figures.grab_ms) > 0.0, "a sample cannot arrive before its frame was taken"
    assert "median" in latency.report(figures, 200.0, 1.0)
