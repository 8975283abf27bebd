# SPDX-License-Identifier: MIT
"""orthopose on numpy arrays: base-station models, per-station solvers,
room calibration, tracking and the drone ecosystem's file formats.

Everything is the compiled extension orthopose._orthopose, re-exported here;
its docstrings and the stubs (_orthopose.pyi) describe each call.
"""
from ._orthopose import *  # noqa: F401,F403
from ._orthopose import __version__  # noqa: F401
