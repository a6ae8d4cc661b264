#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""How well the client's clock sync and messages line up with the tracker, on loopback.

Runs ocumetra-headless on the simulated camera, lets the stream settle, then repeats:
  sync:    Tracker.sync_clock(--rounds); its uncertainty bound (half the shortest round
           trip), and its error against the true offset. The true offset comes from a
           clock reply's second number, the tracker computer's monotonic clock, which on
           this one machine is the client's time.monotonic() too.
  message: send_message() at a known local time; after the run the logged tracker arrival
           time (HHMMSSus.csv) minus to_tracker(send time): the alignment error, which holds
           the one-way transit and the sync's error.

    python3 clients/python/benchmarks/clock_sync.py --syncs 20 --messages 200
"""

from __future__ import annotations

import argparse
import os
import statistics
import sys
import tempfile
import time
from pathlib import Path
from typing import List, NamedTuple

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))
sys.path.insert(0, str(HERE.parent / "tests"))

from headless_tracker import HeadlessTracker  # noqa: E402

from ocumetra_client import Tracker  # noqa: E402


class Figures(NamedTuple):
    bounds_ms: List[float]  # uncertainty bound of each sync
    sync_errors_ms: List[float]  # estimated minus true offset
    message_errors_ms: List[float]  # logged arrival minus to_tracker(send)


def measure(fps: float, syncs: int, rounds: int, messages: int, folder: Path) -> Figures:
    process = HeadlessTracker(folder, frame_rate=fps).start()
    bounds: List[float] = []
    sync_errors: List[float] = []
    sent: List[tuple] = []
    try:
        tracker = Tracker("127.0.0.1", process.tcp_port, process.udp_int_port,
                          process.udp_string_port, connect_timeout=30.0)
        try:
            tracker.start_stream()
            if tracker.wait_for_sample(timeout=10.0) is None:
                raise RuntimeError("no stream")
            time.sleep(1.5)  # the clock settles once the first frames leave its window
            for _ in range(syncs):
                sync = tracker.sync_clock(rounds=rounds)
                truth = tracker.query_clock()
                bounds.append(sync.uncertainty * 1e3)
                sync_errors.append(
                    (sync.offset - (truth.tracker_host_time - truth.tracker_time)) * 1e3
                )
                for _ in range(messages // max(1, syncs)):
                    local = tracker.send_message(f"probe {len(sent)}")
                    sent.append((local, tracker.to_tracker(local)))
                    time.sleep(0.002)
            if not tracker.hello(timeout=5.0):
                raise RuntimeError("no hello")
        finally:
            tracker.close()
    finally:
        process.stop()
    rows = [r for r in process.csv_rows("us.csv")[1:] if r[1].startswith("message ")]
    errors = [(float(r[1].split(" ")[1]) - expected) * 1e3 for r, (_, expected) in zip(rows, sent)]
    return Figures(bounds, sync_errors, errors)


def summary(values: List[float]) -> str:
    ordered = sorted(values)
    return (f"median {statistics.median(ordered):.4f}  p95 {ordered[int(0.95 * (len(ordered) - 1))]:.4f}"
            f"  max {ordered[-1]:.4f}  min {ordered[0]:.4f}  (n={len(ordered)})")


def report(figures: Figures) -> str:
    return "\n".join([
        f"sync uncertainty bound, ms:   {summary(figures.bounds_ms)}",
        f"sync error vs true offset, ms: {summary(figures.sync_errors_ms)}",
        f"message alignment error, ms:  {summary(figures.message_errors_ms)}",
        f"load average: {' '.join(f'{v:.2f}' for v in os.getloadavg())}",
    ])


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--fps", type=float, default=500.0)
    parser.add_argument("--syncs", type=int, default=20)
    parser.add_argument("--rounds", type=int, default=16)
    parser.add_argument("--messages", type=int, default=200)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="ocumetra-clock-") as folder:
        figures = measure(args.fps, args.syncs, args.rounds, args.messages, Path(folder))
    print(report(figures))
    return 0


if __name__ == "__main__":
    sys.exit(main())
