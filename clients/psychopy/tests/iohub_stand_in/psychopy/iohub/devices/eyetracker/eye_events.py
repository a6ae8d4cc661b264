# SPDX-License-Identifier: GPL-3.0-or-later
"""The eye event classes a driver names, with their fields after the 11 header fields."""

_BLOCK = ["gaze_x", "gaze_y", "gaze_z", "angle_x", "angle_y", "raw_x", "raw_y",
          "pupil_measure1", "pupil_measure1_type", "pupil_measure2", "pupil_measure2_type",
          "ppd_x", "ppd_y", "velocity_x", "velocity_y", "velocity_xy"]
HEADER = ["experiment_id", "session_id", "device_id", "event_id", "type", "device_time",
          "logged_time", "time", "confidence_interval", "delay", "filter_id"]


class MonocularEyeSampleEvent:
    FIELDS = ["eye", "gaze_x", "gaze_y", "gaze_z", "eye_cam_x", "eye_cam_y", "eye_cam_z",
              "angle_x", "angle_y", "raw_x", "raw_y", "pupil_measure1", "pupil_measure1_type",
              "pupil_measure2", "pupil_measure2_type", "ppd_x", "ppd_y", "velocity_x",
              "velocity_y", "velocity_xy", "status"]


class FixationStartEvent:
    FIELDS = ["eye"] + _BLOCK + ["status"]


class FixationEndEvent:
    FIELDS = (["eye", "duration"] + ["start_" + f for f in _BLOCK] + ["end_" + f for f in _BLOCK]
              + ["average_" + f for f in _BLOCK]
              + ["peak_velocity_x", "peak_velocity_y", "peak_velocity_xy", "status"])


class BlinkStartEvent:
    FIELDS = ["eye", "status"]


class BlinkEndEvent:
    FIELDS = ["eye", "duration", "status"]
