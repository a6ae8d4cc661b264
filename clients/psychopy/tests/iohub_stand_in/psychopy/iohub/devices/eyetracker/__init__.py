# SPDX-License-Identifier: GPL-3.0-or-later
"""EyeTrackerDevice reduced to its construction contract and its base answers."""

from psychopy.iohub.devices import Device


class EyeTrackerDevice(Device):
    __slots__ = ["_latest_sample", "_latest_gaze_position", "_runtime_settings"]
    DEVICE_TIMEBASE_TO_SEC = 1.0
    _INSTANCE = None
    _display_device = None  # set by the server before construction
    _iohub_server = None

    def __init__(self, *args, **kwargs):
        if EyeTrackerDevice._INSTANCE is not None:
            raise RuntimeError("EyeTracker object has already been created")
        EyeTrackerDevice._INSTANCE = self
        Device.__init__(self, *args, **kwargs["dconfig"])
        self._latest_sample = 202
        self._latest_gaze_position = 202
        self._runtime_settings = kwargs["dconfig"].get("runtime_settings")

    def _close(self):
        EyeTrackerDevice._INSTANCE = None
        Device._close(self)
