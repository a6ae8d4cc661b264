#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""End-to-end latency on loopback: a frame's camera time to its sample's arrival here.

Runs ocumetra-headless on the simulated camera (320 x 240, paced at --fps, 500 by
default), streams for --seconds into the client, then stops the tracker and reads the
development data file it wrote, which holds every frame's camera time and host time to
the microsecond (the stream line rounds to the millisecond).

Clocks. The tracker and this script run on one machine and both read CLOCK_MONOTONIC
(the tracker's performance counter, Python's time.monotonic()). The tracker's data files
count from its first frame, so the script finds the first frame's host time on its own
clock with integer markers: a marker sent at local time m is logged at e seconds after
the first frame, so m - e is the first frame's host time minus the marker's transit;
the largest m - e over many markers is kept (its error is the shortest transit, a few
tens of microseconds, and makes the figures larger, not smaller).

Two figures per sample:
  camera -> client: arrival minus the frame's camera time. The simulated camera's clock,
      like a real camera's, has its own origin; it is put on the host clock so that the
      quickest of all frames went from its camera time to its grab in no time, so this
      figure is a lower bound: each frame really also spent at least the time to render
      it (or, on a real camera, to expose and transfer it);
  grab -> client:   arrival minus the host time at which the capture thread took the
      frame from the camera: detection, gaze, analog output, the line, loopback TCP
      and this client's reader thread.
The two differ by how much longer a frame waited between its camera time and its grab
than the quickest frame did.

    python3 clients/python/benchmarks/latency.py --seconds 10
"""

from __future__ import annotations

import argparse
import os
import statistics
import sys
import tempfile
import time
from pathlib import Path
from typing import Dict, List, NamedTuple

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))
sys.path.insert(0, str(HERE.parent / "tests"))

from headless_tracker import HeadlessTracker  # noqa: E402

from ocumetra_client import Sample, Tracker  # noqa: E402


class Figures(NamedTuple):
    frames: int  # frames the tracker processed while streaming
    samples: int  # samples that arrived and were matched to a frame
    camera_ms: List[float]
    grab_ms: List[float]
    offset_error_bound_ms: float  # spread of the marker estimates (information only)


def percentile(values: List[float], fraction: float) -> float:
    ordered = sorted(values)
    index = min(len(ordered) - 1, max(0, int(round(fraction * (len(ordered) - 1)))))
    return ordered[index]


def measure(fps: float, seconds: float, folder: Path) -> Figures:
    process = HeadlessTracker(folder, frame_rate=fps, save_dev=True).start()
    samples: List[Sample] = []
    markers: List[tuple] = []  # (value, local send time)
    try:
        tracker = Tracker(
            "127.0.0.1",
            process.tcp_port,
            process.udp_int_port,
            process.udp_string_port,
            connect_timeout=30.0,
            buffer_size=int(fps * (seconds + 5)),
        )
        with tracker:
            tracker.start_stream()
            t0 = time.monotonic()
            end = t0 + seconds
            value = 1
            while time.monotonic() < end:
                sent = time.monotonic()
                tracker.mark(value)
                markers.append((value, sent))
                value += 1
                time.sleep(0.02)
            tracker.stop_stream()
            assert tracker.hello(timeout=5.0)
            samples = tracker.samples_since(t0)
            process.wait_for_output(f"network udp integer: 127.0.0.1:{value - 1}")
    finally:
        status = process.stop()
    if status != 0:
        raise RuntimeError(f"ocumetra-headless exited with {status}")

    # First frame's host time on the local clock, from the markers.
    sent_at: Dict[int, float] = dict(markers)
    estimates = [
        sent_at[int(row[1])] - float(row[0])
        for row in process.csv_rows("ui.csv")[1:]
        if int(row[1]) in sent_at
    ]
    if not estimates:
        raise RuntimeError("no marker was logged")
    first_frame_host = max(estimates)

    # Every frame's camera and host time. The stream carries the camera time to the
    # millisecond and sends every frame in order while streaming, so the samples are
    # matched to the file's rows walking both forwards.
    header, *rows = process.csv_rows("dev.csv")
    time_col, cpu_col = header.index("time"), header.index("cpu_time")
    frames = [(float(row[time_col]), float(row[cpu_col])) for row in rows]
    # The camera clock on the host clock: shifted so that the quickest frame went from
    # its camera time to its grab in no time at all.
    camera_to_host = min(host - camera for camera, host in frames)

    camera_ms: List[float] = []
    grab_ms: List[float] = []
    j = 0
    first = last = None
    for s in samples:
        while j < len(frames) and frames[j][0] < s.time - 0.0006:
            j += 1
        if j == len(frames) or abs(frames[j][0] - s.time) > 0.0006:
            continue
        camera, host = frames[j]
        first = j if first is None else first
        last = j
        j += 1
        camera_ms.append((s.received - (first_frame_host + camera + camera_to_host)) * 1e3)
        grab_ms.append((s.received - (first_frame_host + host)) * 1e3)
    return Figures(
        frames=0 if first is None else last - first + 1,
        samples=len(camera_ms),
        camera_ms=camera_ms,
        grab_ms=grab_ms,
        offset_error_bound_ms=(max(estimates) - statistics.median(estimates)) * 1e3,
    )


def report(figures: Figures, fps: float, seconds: float) -> str:
    lines = [
        f"simulated camera 320x240 paced at {fps:g} fps, {seconds:g} s streamed on loopback",
        f"samples matched: {figures.samples} of {figures.frames} frames streamed",
    ]
    for name, values in (("camera -> client", figures.camera_ms), ("grab -> client", figures.grab_ms)):
        lines.append(
            f"{name:17s} median {statistics.median(values):7.3f} ms   "
            f"p99 {percentile(values, 0.99):7.3f} ms   max {max(values):7.3f} ms"
        )
    lines.append(
        f"marker clock estimate: best minus median {figures.offset_error_bound_ms:.3f} ms"
    )
    return "\n".join(lines)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--fps", type=float, default=500.0)
    parser.add_argument("--seconds", type=float, default=10.0)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="ocumetra_latency_") as folder:
        figures = measure(args.fps, args.seconds, Path(folder))
    if not figures.camera_ms:
        print("no sample could be matched to a frame", file=sys.stderr)
        return 1
    print(report(figures, args.fps, args.seconds))
    return 0


if __name__ == "__main__":
    os.environ.setdefault("PYTHONDONTWRITEBYTECODE", "1")
    sys.exit(main())
