#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""PsychoPy Coder: a gaze cursor from Ocumetra through launchHubServer.

Connects to the tracker with the plugin's settings, runs the setup procedure (it waits
until the tracker outputs calibrated angles), then draws a dot where the eye looks for
ten seconds or until Escape, and prints the fixations and blinks the tracker found.

    python3 coder_gaze_cursor.py --host 192.0.2.10
"""

import argparse
import sys

from psychopy import core, event, visual
from psychopy.iohub import launchHubServer
from psychopy.iohub.constants import EventConstants


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=50001)
    parser.add_argument("--seconds", type=float, default=10.0)
    args = parser.parse_args()

    win = visual.Window(fullscr=True, units="pix", color="grey")
    io = launchHubServer(
        window=win,
        **{
            "eyetracker.ocumetra.EyeTracker": {
                "name": "tracker",
                "network_settings": {"ip_address": args.host, "port": args.port},
                "calibration": {"timeout": 60.0},
            }
        },
    )
    tracker = io.getDevice("tracker")
    print("setup:", tracker.runSetupProcedure())
    print("clock:", tracker.sendCommand("sync_clock"))
    cursor = visual.Circle(win, radius=8, fillColor="red", lineColor="red")
    text = visual.TextStim(win, "no gaze", pos=(0, -300), height=24)
    tracker.setRecordingState(True)
    tracker.sendMessage("cursor start")
    clock = core.Clock()
    while clock.getTime() < args.seconds and not event.getKeys(["escape"]):
        gaze = tracker.getLastGazePosition()
        if isinstance(gaze, (list, tuple)):
            cursor.pos = gaze
            cursor.draw()
            text.text = f"{gaze[0]:+.0f}, {gaze[1]:+.0f}"
        else:
            text.text = "no gaze"
        text.draw()
        win.flip()
    tracker.sendMessage("cursor end")
    tracker.setRecordingState(False)
    for e in tracker.getEvents(event_type=EventConstants.FIXATION_END):
        print(f"fixation {e.duration:.3f} s at {e.average_gaze_x:+.0f}, {e.average_gaze_y:+.0f}")
    for e in tracker.getEvents(event_type=EventConstants.BLINK_END):
        print(f"blink {e.duration:.3f} s")
    io.quit()
    win.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
