# SPDX-License-Identifier: GPL-3.0-or-later
"""ioHub's constants that the plugin uses, with ioHub's values."""


class EventConstants:
    MONOCULAR_EYE_SAMPLE = 51
    BINOCULAR_EYE_SAMPLE = 52
    FIXATION_START = 53
    FIXATION_END = 54
    BLINK_START = 57
    BLINK_END = 58


class EyeTrackerConstants:
    UNDEFINED = 0
    LEFT_EYE = 21
    RIGHT_EYE = 22
    MONOCULAR = 24
    PUPIL_RADIUS = 76
    EYETRACKER_OK = 200
    EYETRACKER_ERROR = 201
    FUNCTIONALITY_NOT_SUPPORTED = 202
    EYETRACKER_NOT_CONNECTED = 206
