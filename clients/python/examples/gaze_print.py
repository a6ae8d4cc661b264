#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Prints the tracker's gaze stream for a few seconds; needs nothing but the client.

    python3 gaze_print.py --host 127.0.0.1 --seconds 5
"""

import argparse
import os
import sys
import time

# Run from the repository without installing: the client sits one folder up.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from ocumetra_client import Tracker  # noqa: E402


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--tcp-port", type=int, default=50001)
    parser.add_argument("--udp-int-port", type=int, default=50002)
    parser.add_argument("--udp-string-port", type=int, default=50003)
    parser.add_argument("--seconds", type=float, default=5.0)
    args = parser.parse_args()

    with Tracker(args.host, args.tcp_port, args.udp_int_port, args.udp_string_port) as tracker:
        if not tracker.hello():
            print("the tracker does not answer", file=sys.stderr)
            return 1
        tracker.mark_text("gaze_print start")
        tracker.start_stream()
        end = time.monotonic() + args.seconds
        count = 0
        while time.monotonic() < end:
            sample = tracker.wait_for_sample(timeout=1.0)
            if sample is None:
                print("no sample for a second")
                continue
            count += 1
            print(
                f"t={sample.time:9.3f}  x={sample.x:8.2f}  y={sample.y:8.2f}  "
                f"pupil={sample.pupil:6.2f}  open={sample.open_ratio:6.2f}"
            )
        tracker.stop_stream()
        tracker.mark_text("gaze_print end")
        print(f"{count} samples printed, {tracker.samples_received} received, "
              f"{tracker.malformed_lines} malformed lines skipped")
    return 0


if __name__ == "__main__":
    sys.exit(main())
