# SPDX-License-Identifier: GPL-3.0-or-later
# The smallest stand-in for the parts of PsychoPy's ioHub that the plugin uses, written
# from ioHub's published interface, for the plugin's tests only. Not PsychoPy.
