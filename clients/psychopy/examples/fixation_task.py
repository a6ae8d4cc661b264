#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A nine-point fixation task in PsychoPy with Ocumetra recording the eye.

Shows nine targets one after another on a 3 x 3 grid. At each target's onset (the
screen refresh that shows it) it sends an integer marker 1..9 and a text marker with
the target's position; the tracker logs both beside its gaze data. The samples of each
target are kept and written to fixation_samples.csv at the end.

    python3 psychopy_fixation.py --host 192.0.2.10
"""

import argparse
import csv
import os
import sys
import time

from psychopy import core, event, visual

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from ocumetra_client import Tracker  # noqa: E402

TARGETS = [(x, y) for y in (0.3, 0.0, -0.3) for x in (-0.3, 0.0, 0.3)]  # height units
SHOW_SECONDS = 1.5


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--out", default="fixation_samples.csv")
    args = parser.parse_args()

    tracker = Tracker(args.host)
    win = visual.Window(fullscr=True, units="height", color="grey")
    dot = visual.Circle(win, radius=0.01, fillColor="white", lineColor="white")
    rows = []
    try:
        tracker.start_stream()
        tracker.mark_text("fixation task start")
        for number, (x, y) in enumerate(TARGETS, start=1):
            dot.pos = (x, y)
            dot.draw()
            # The markers leave on the refresh that shows the target, not before it.
            win.callOnFlip(tracker.mark, number)
            win.callOnFlip(tracker.mark_text, f"target {number} at {x:+.2f},{y:+.2f}")
            win.flip()
            onset = time.monotonic()  # the clock of Sample.received
            core.wait(SHOW_SECONDS)
            for s in tracker.samples_since(onset):
                rows.append([number, x, y, s.time, s.x, s.y, s.pupil, s.open_ratio])
            if event.getKeys(["escape"]):
                break
        tracker.mark_text("fixation task end")
        tracker.stop_stream()
    finally:
        win.close()
        tracker.close()

    with open(args.out, "w", newline="") as f:
        writer = csv.writer(f)
        writer.writerow(["target", "target_x", "target_y", "time", "x", "y", "pupil", "open"])
        writer.writerows(rows)
    print(f"{len(rows)} samples written to {args.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
