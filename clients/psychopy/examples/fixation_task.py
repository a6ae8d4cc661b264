#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A nine-point fixation task in PsychoPy with Ocumetra recording the eye, through the
ioHub plugin.

Shows nine targets one after another on a 3 x 3 grid. At each target's onset (the screen
refresh that shows it) it logs a message with the target's position in the tracker's
string-event file, stamped with the flip time. The samples of each target, with their
times on PsychoPy's clock, are written to fixation_samples.csv at the end; ioHub also keeps
every sample, fixation and blink in its HDF5 file.

    python3 fixation_task.py --host 192.0.2.10
"""

import argparse
import csv
import sys

from psychopy import core, event, visual
from psychopy.iohub import launchHubServer
from psychopy.iohub.constants import EventConstants

TARGETS = [(x, y) for y in (0.3, 0.0, -0.3) for x in (-0.3, 0.0, 0.3)]  # height units
SHOW_SECONDS = 1.5


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=50001)
    parser.add_argument("--out", default="fixation_samples.csv")
    args = parser.parse_args()

    win = visual.Window(fullscr=True, units="height", color="grey")
    io = launchHubServer(
        window=win,
        experiment_code="ocumetra_fixation",
        session_code="s01",
        **{
            "eyetracker.ocumetra.EyeTracker": {
                "name": "tracker",
                "network_settings": {"ip_address": args.host, "port": args.port},
            }
        },
    )
    tracker = io.getDevice("tracker")
    dot = visual.Circle(win, radius=0.01, fillColor="white", lineColor="white")
    rows = []
    try:
        tracker.setRecordingState(True)
        tracker.sendMessage("fixation task start")
        for number, (x, y) in enumerate(TARGETS, start=1):
            dot.pos = (x, y)
            dot.draw()
            onset = win.flip()  # PsychoPy's clock, the clock of ioHub's event times
            # Sent after the flip, stamped with it: time_offset is how long ago it was.
            tracker.sendMessage(
                f"target {number} at {x:+.2f},{y:+.2f}", time_offset=core.getTime() - onset
            )
            tracker.clearEvents()
            core.wait(SHOW_SECONDS)
            for s in tracker.getEvents(event_type=EventConstants.MONOCULAR_EYE_SAMPLE):
                rows.append([number, x, y, s.time, s.device_time, s.gaze_x, s.gaze_y,
                             s.pupil_measure1, s.status])
            if event.getKeys(["escape"]):
                break
        tracker.sendMessage("fixation task end")
        tracker.setRecordingState(False)
    finally:
        io.quit()
        win.close()

    with open(args.out, "w", newline="") as f:
        writer = csv.writer(f)
        writer.writerow(["target", "target_x", "target_y", "time", "tracker_time", "gaze_x",
                         "gaze_y", "pupil", "status"])
        writer.writerows(rows)
    print(f"{len(rows)} samples written to {args.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
