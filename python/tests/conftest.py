# SPDX-License-Identifier: MIT
"""Fixtures of the module's tests: the C reference program and exact
comparison of floating-point results."""
import os
import subprocess

import numpy as np
import pytest


class CReference:
    """Runs c_reference (the C and C++ APIs) on commands and returns its
    answer lines, each a list of numbers as strings."""

    def __init__(self, path):
        self.path = path

    def run(self, text):
        out = subprocess.run([self.path], input=text, capture_output=True, text=True, check=True)
        return [line.split() for line in out.stdout.splitlines()]


@pytest.fixture(scope="session")
def c_reference():
    path = os.environ.get("ORTHOPOSE_C_REFERENCE")
    if not path:
        pytest.skip("ORTHOPOSE_C_REFERENCE does not name the c_reference program (CTest sets it)")
    return CReference(path)


def numbers(words):
    """Hex floats (and integers) as float64."""
    return np.array([float.fromhex(w) if ("x" in w or "n" in w) else float(w) for w in words])


def bits(a):
    """The bit patterns of float64 values, NaNs made one."""
    a = np.asarray(a, dtype=np.float64).copy()
    a[np.isnan(a)] = np.nan
    return a.view(np.uint64)


def assert_bits_equal(actual, expected, what=""):
    actual = np.asarray(actual, dtype=np.float64).ravel()
    expected = np.asarray(expected, dtype=np.float64).ravel()
    assert actual.shape == expected.shape, what
    differ = np.nonzero(bits(actual) != bits(expected))[0]
    assert differ.size == 0, f"{what}: {differ.size} values differ, first at {differ[0]}: " \
                             f"{actual[differ[0]]!r} != {expected[differ[0]]!r}"


def hex_line(values):
    return " ".join(float(v).hex() for v in np.ravel(values))


def assert_records_equal(actual, expected):
    """Structured arrays equal field by field, bit for bit (their padding aside)."""
    assert actual.dtype.names == expected.dtype.names and actual.shape == expected.shape
    for name in expected.dtype.names:
        if expected[name].dtype.kind == "f":
            assert_bits_equal(actual[name], expected[name], name)
        else:
            np.testing.assert_array_equal(actual[name], expected[name], err_msg=name)
