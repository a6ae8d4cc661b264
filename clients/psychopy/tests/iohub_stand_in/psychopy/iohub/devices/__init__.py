# SPDX-License-Identifier: GPL-3.0-or-later
"""Device base and the ioHub clock, reduced to what an eye-tracker driver relies on."""

import collections
import itertools
import time


class Computer:
    # ioHub's clock starts at the experiment's start, not at the monotonic clock's zero;
    # the stand-in's zero is set apart on purpose so that a driver mixing the two fails.
    ZERO = time.monotonic() - 1234.5

    @staticmethod
    def getTime():
        return time.monotonic() - Computer.ZERO


class Device:
    __slots__ = ["_configuration", "_native_event_buffer", "_is_reporting_events"]
    _event_ids = itertools.count(1)
    EVENT_CLASS_NAMES = []

    def __init__(self, *args, **config):
        for key in ("name", "event_buffer_length", "device_number", "manufacturer_name", "model_name"):
            config[key]  # the real base reads these by key
        self._configuration = config
        self._is_reporting_events = config.get("auto_report_events", False)
        self._native_event_buffer = collections.deque(maxlen=config["event_buffer_length"])

    def getConfiguration(self):
        return self._configuration

    def _getNextEventID(self):
        return next(Device._event_ids)

    def isReportingEvents(self):
        return self._is_reporting_events

    def enableEventReporting(self, enabled=True):
        self._native_event_buffer.clear()
        self._is_reporting_events = bool(enabled)
        return self._is_reporting_events

    def _addNativeEventToBuffer(self, event):
        if self.isReportingEvents():
            self._native_event_buffer.append(event)

    def _close(self):
        pass
