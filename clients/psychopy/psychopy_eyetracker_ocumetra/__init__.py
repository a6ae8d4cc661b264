# SPDX-License-Identifier: GPL-3.0-or-later
"""PsychoPy ioHub eye-tracker plugin for the Ocumetra video eye tracker.

The ioHub device key is ``eyetracker.ocumetra.EyeTracker``.
"""

__version__ = "0.1.0"
