#!/usr/bin/env python3
"""bench_ratios.py on good and bad input, run as a user runs it.

    bench_ratios_test.py BENCH_RATIOS_PY
"""
import json
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = None


def run(*args):
    return subprocess.run([sys.executable, SCRIPT, *args], capture_output=True, text=True)


def benchmark_json(*runs):
    return json.dumps({"context": {}, "benchmarks": [dict(r) for r in runs]})


class BenchRatios(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.good = self.write("good.json", benchmark_json(
            {"name": "BM_A/16", "run_type": "iteration", "cpu_time": 2.0, "time_unit": "us"},
            {"name": "BM_B/16", "run_type": "iteration", "cpu_time": 500.0, "time_unit": "ns"},
            {"name": "BM_C", "run_type": "iteration", "cpu_time": 7.0, "time_unit": "ms"}))

    def tearDown(self):
        self.dir.cleanup()

    def write(self, name, text, mode="w"):
        path = os.path.join(self.dir.name, name)
        with open(path, mode) as f:
            f.write(text)
        return path

    def test_ratios_to_the_fastest_of_each_group(self):
        result = run("--peers", "BM_B", self.good)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        self.assertEqual(result.stdout.splitlines(), [
            "| group | benchmark | CPU time (ns) | ratio to fastest | ratio to fastest peer |",
            "|---|---|---|---|---|",
            "| 16 | BM_A | 2000 | 4 | 4 |",
            "| 16 | BM_B | 500 | 1 | 1 |",
            "| - | BM_C | 7000000 | 1 | - |",
        ])

    def assert_one_error_line(self, result, path, reason):
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, "", "no half table")
        lines = result.stderr.splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        self.assertIn(path, lines[0])
        self.assertIn(reason, lines[0])
        self.assertNotIn("Traceback", result.stderr)

    def test_a_bad_file_is_one_error_line_naming_it(self):
        cases = [
            ("missing", os.path.join(self.dir.name, "no such.json"), "cannot read it"),
            ("a directory", self.dir.name, "cannot read it"),
            ("not JSON", self.write("truncated.json", '{"benchmarks": ['), "not JSON"),
            ("not text", self.write("binary.json", b"\xff\xfe\x00", "wb"), "not JSON"),
            ("no benchmarks", self.write("other.json", '{"runs": []}'), "not Google Benchmark output"),
            ("a run without a time", self.write("partial.json", benchmark_json({"name": "BM_A"})),
             "not Google Benchmark output"),
            ("an unknown time unit", self.write("unit.json", benchmark_json(
                {"name": "BM_A", "cpu_time": 1, "time_unit": "fortnight"})), "not Google Benchmark output"),
        ]
        for what, path, reason in cases:
            with self.subTest(what):
                # The good file first: nothing of it is printed either.
                self.assert_one_error_line(run(self.good, path), path, reason)

    @unittest.skipIf(hasattr(os, "geteuid") and os.geteuid() == 0, "root reads files without read permission")
    def test_an_unreadable_file_is_one_error_line_naming_it(self):
        os.chmod(self.good, 0)
        self.assert_one_error_line(run(self.good), self.good, "cannot read it")


if __name__ == "__main__":
    SCRIPT = sys.argv.pop(1)
    unittest.main()
