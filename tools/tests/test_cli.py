"""Tests of the quorvane command: its answers against brute force and the
library, its input formats, its errors and its reporting of methods."""

import json
import os
import pty
import re
import resource
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON_DIR = os.path.join(os.path.dirname(os.path.dirname(HERE)), "python")
sys.path.insert(0, PYTHON_DIR)
sys.path.insert(0, os.path.join(PYTHON_DIR, "tests"))

import quorvane  # noqa: E402
from lattice_paths import ExactNull  # noqa: E402

CLI = os.environ.get("QUORVANE_CLI")
SMALL_SIZES = [(1, 1), (2, 3), (3, 3), (4, 6), (5, 7), (6, 6), (2, 9)]


def child_env():
    # The command is built with the sanitizers itself; only the interpreter
    # of this test needs the preloaded runtime.
    return {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS")}


def run(*args, stdin=None, stderr_tty=False):
    if not stderr_tty:
        return subprocess.run([CLI, *args], input=stdin, capture_output=True, text=True, timeout=300,
                              env=child_env())
    main, secondary = pty.openpty()
    try:
        child = subprocess.run([CLI, *args], input=stdin, stdout=subprocess.PIPE, stderr=secondary, text=True,
                               timeout=300, env=child_env())
        os.close(secondary)
        secondary = None
        chunks = []
        while True:
            try:
                chunk = os.read(main, 65536)
            except OSError:
                break
            if not chunk:
                break
            chunks.append(chunk)
        child.stderr = b"".join(chunks).decode()
        return child
    finally:
        if secondary is not None:
            os.close(secondary)
        os.close(main)


class Files:
    """Temporary sample files, removed at the end of a test."""

    def __init__(self):
        self.dir = tempfile.TemporaryDirectory()

    def write(self, name, text):
        path = os.path.join(self.dir.name, name)
        with open(path, "w", newline="") as f:
            f.write(text)
        return path

    def close(self):
        self.dir.cleanup()


@unittest.skipIf(CLI is None, "QUORVANE_CLI is not set")
class CliTestCase(unittest.TestCase):
    def setUp(self):
        self.files = Files()
        self.addCleanup(self.files.close)

    def ok(self, *args, stdin=None):
        child = run(*args, stdin=stdin)
        self.assertEqual(child.returncode, 0, child.stderr)
        return child

    def json(self, *args, stdin=None):
        return json.loads(self.ok(args[0], "--json", *args[1:], stdin=stdin).stdout)


class AgainstBruteForce(CliTestCase):
    def test_pvalues_at_and_between_attainable_values(self):
        for m, n in SMALL_SIZES:
            null = ExactNull(m, n)
            # Values are rounded to the nearest integer statistic: 0.4 of a
            # unit above an attainable value counts as that value, 0.6 above
            # it as the next one.
            points = [float(null.real(u)) for u in null.values]
            points += [float(null.real(u) + null.unit * 2 / 5) for u in null.values]
            points += [float(null.real(u) + null.unit * 3 / 5) for u in null.values]
            expected = [null.pvalue(u) for u in null.values] * 2
            expected += [null.pvalue(u) for u in null.values[1:]] + [0.0]
            with self.subTest(m=m, n=n):
                out = self.json("pvalue", str(m), str(n), *[repr(t) for t in points])
                self.assertEqual((out["m"], out["n"], out["method"]), (m, n, "exact"))
                self.assertEqual([r["statistic"] for r in out["results"]], points)
                self.assertEqual([r["pvalue"] for r in out["results"]], expected)

    def test_critical_values(self):
        for m, n in SMALL_SIZES:
            null = ExactNull(m, n)
            smallest = null.pvalue(null.values[-1])
            levels = [1.0, 0.5, 0.1, 0.05, 0.01, smallest, smallest / 2, 0.0]
            with self.subTest(m=m, n=n):
                out = self.json("critical", str(m), str(n), "--alpha", ",".join(repr(a) for a in levels))
                self.assertEqual(out["method"], "exact")
                for alpha, r in zip(levels, out["results"]):
                    u = null.critical(alpha)
                    self.assertEqual(r["alpha"], alpha)
                    if u is None:
                        self.assertEqual((r["critical_value"], r["probability"]), (None, 0))
                    else:
                        self.assertAlmostEqual(r["critical_value"], float(null.real(u)),
                                               delta=4e-16 * r["critical_value"])
                        self.assertEqual(r["probability"], null.pvalue(u))

    def test_default_levels_and_the_text_table(self):
        null = ExactNull(5, 7)
        out = self.ok("critical", "5", "7").stdout.splitlines()
        self.assertEqual(out[:2], ["sizes: 5 7", "method: exact"])
        rows = [line.split() for line in out[3:]]
        self.assertEqual([r[0] for r in rows], ["0.1", "0.05", "0.01"])
        for (alpha, value, prob) in rows:
            u = null.critical(float(alpha))
            self.assertAlmostEqual(float(value), float(null.real(u)), delta=1e-15)
            self.assertEqual(float(prob), null.pvalue(u))
        text = self.ok("critical", "2", "3", "--alpha=0.1").stdout.splitlines()[-1].split()
        self.assertEqual(text, ["0.1", "inf", "0"])


class TestCommand(CliTestCase):
    SAME_SAMPLE = [  # ways to write the sample {1, 2}
        "1 2", "1,2", "1\n2\n", "# a header\n1  # one\n2\n", "+1\t2\r\n", "1,\n2", "\n\n1, 2,\n", "1e0 0.2e1",
    ]

    def test_formats_of_a_sample_file(self):
        y = self.files.write("y.txt", "3 4 5\n")
        for i, text in enumerate(self.SAME_SAMPLE):
            with self.subTest(text=text):
                x = self.files.write("x%d.txt" % i, text)
                out = self.ok("test", x, y).stdout
                self.assertEqual(out, "sizes: 2 3\nstatistic: 0.4333333333333333\np-value: 0.2\nmethod: exact\n")
                self.assertEqual(self.ok("test", "-", y, stdin=text).stdout, out)

    def test_json_and_text_agree_with_the_library(self):
        x = self.files.write("x.txt", "0.31 1.7 -2.25 3.5 0.02 4.4 1.1\n")
        y = self.files.write("y.txt", "2.9, 0.5, 7.25, 3.3, -1.0, 5.5, 6.1, 0.75, 2.2\n")
        xs, ys = [0.31, 1.7, -2.25, 3.5, 0.02, 4.4, 1.1], [2.9, 0.5, 7.25, 3.3, -1.0, 5.5, 6.1, 0.75, 2.2]
        expected = quorvane.cvm_2samp(xs, ys)
        out = self.json("test", x, y)
        self.assertEqual(out, {"m": 7, "n": 9, "statistic": expected.statistic, "pvalue": expected.pvalue,
                               "method": "exact", "shared_values": 0})
        text = dict(line.split(": ") for line in self.ok("test", x, y).stdout.splitlines())
        self.assertEqual((float(text["statistic"]), float(text["p-value"])), (expected.statistic, expected.pvalue))

    def test_warning_for_values_in_both_samples(self):
        x = self.files.write("x.txt", "1 2 3 3\n")
        for text, count, warning in [("3 4 5", 1, "1 value occurs"), ("3 2 5", 2, "2 values occur"),
                                     ("4 5 6", 0, None), ("-0 4", 0, None)]:
            with self.subTest(y=text):
                y = self.files.write("y.txt", text)
                child = self.ok("test", "--json", x, y)
                self.assertEqual(json.loads(child.stdout)["shared_values"], count)
                if warning is None:
                    self.assertEqual(child.stderr, "")
                else:
                    self.assertEqual(child.stderr, "quorvane: warning: %s in both samples; the exact distribution "
                                                   "assumes continuous data without ties\n" % warning)

    def test_zero_and_negative_zero_are_one_value(self):
        x = self.files.write("x.txt", "0 1\n")
        y = self.files.write("y.txt", "-0 2\n")
        self.assertIn("1 value occurs", self.ok("test", x, y).stderr)


class Methods(CliTestCase):
    def test_auto_falls_back_under_a_small_budget(self):
        out = self.json("pvalue", "60", "61", "0.3", "1", "--max-memory", "1M")
        self.assertEqual(out["method"], "asymptotic")
        self.assertEqual([r["pvalue"] for r in out["results"]],
                         list(quorvane.pvalue(60, 61, [0.3, 1.0], method="asymptotic")))
        child = self.ok("pvalue", "60", "61", "0.3", "--max-memory=1M")
        self.assertIn("method: asymptotic\n", child.stdout)
        self.assertEqual(child.stderr, "quorvane: the exact computation needs more than 1 MiB of memory; "
                                       "using the asymptotic method\n")

    def test_exact_stops_at_the_budget(self):
        child = run("pvalue", "60", "61", "0.3", "--method", "exact", "--max-memory", "1M")
        self.assertEqual((child.returncode, child.stdout), (2, ""))
        self.assertEqual(child.stderr, "quorvane: the exact computation for sizes 60 and 61 needs more than 1 MiB "
                                       "of memory; raise --max-memory or use --method asymptotic\n")

    def test_every_command_names_its_method(self):
        x = self.files.write("x.txt", "1 2 3.5 7\n")
        y = self.files.write("y.txt", "3 4 5 6 8\n")
        for method in ("auto", "exact", "asymptotic"):
            expected = "asymptotic" if method == "asymptotic" else "exact"
            for args in (["test", x, y], ["pvalue", "4", "5", "0.4"], ["critical", "4", "5"]):
                with self.subTest(method=method, command=args[0]):
                    self.assertEqual(self.json(*args, "--method", method)["method"], expected)
                    self.assertIn("method: %s\n" % expected, self.ok(*args, "--method=" + method).stdout)

    def test_asymptotic_values_equal_the_module(self):
        x = self.files.write("x.txt", "1 2 3.5 7\n")
        y = self.files.write("y.txt", "3 4 5 6 8\n")
        out = self.json("test", x, y, "--method", "asymptotic")
        self.assertEqual(out["pvalue"], quorvane.cvm_2samp([1, 2, 3.5, 7], [3, 4, 5, 6, 8],
                                                           method="asymptotic").pvalue)
        crit = self.json("critical", "60", "61", "--alpha", "0.1,0.05,0.001", "--max-memory", "1K")
        self.assertEqual(crit["method"], "asymptotic")
        expected = quorvane.critical_value(60, 61, [0.1, 0.05, 0.001], method="asymptotic")
        self.assertEqual([r["critical_value"] for r in crit["results"]], list(expected))
        self.assertEqual([r["probability"] for r in crit["results"]], expected.probabilities)

    def test_sizes_beyond_the_exact_range(self):
        self.assertEqual(self.json("pvalue", "1000000", "1000000", "0.5")["method"], "asymptotic")
        child = run("pvalue", "1000000", "1000000", "0.5", "--method=exact")
        self.assertEqual((child.returncode, child.stdout), (2, ""))
        self.assertIn("beyond the range of the exact computation", child.stderr)

    def test_budget_suffixes(self):
        # 30 and 31 need about 15 MiB: a limit of 16M must suffice, 16K must not.
        for budget, method in [("16M", "exact"), ("16MiB", "exact"), ("16mb", "exact"), ("16777216", "exact"),
                               ("0", "exact"), ("1G", "exact"), ("16K", "asymptotic"), ("16384", "asymptotic")]:
            with self.subTest(budget=budget):
                self.assertEqual(self.json("pvalue", "30", "31", "0.3", "--max-memory", budget)["method"], method)


class NumberForms(CliTestCase):
    def test_negative_infinity_and_underflow_are_numbers(self):
        # "-inf" is an operand, not a cluster of options; a number below the
        # double range reads as its nearest double (0 here), as in strtod.
        out = self.json("pvalue", "3", "3", "-inf", "1e-400", "-1e-400", "5e-324")
        self.assertEqual([r["pvalue"] for r in out["results"]], [1.0, 1.0, 1.0, 1.0])
        self.assertEqual([r["statistic"] for r in out["results"]][1:], [0.0, -0.0, 5e-324])
        x = self.files.write("tiny.txt", "1e-400 1 2\n")
        y = self.files.write("big.txt", "3 4 5\n")
        self.assertEqual(self.json("test", x, y)["pvalue"], 0.1)
        out = self.json("critical", "3", "3", "--alpha", "1e-400")
        self.assertEqual(out["results"][0]["critical_value"], None)  # +inf: no level that small is reached


class Errors(CliTestCase):
    """Every error: exit status 2, nothing on standard output, a message that
    names the place and the reason."""

    def test_bad_sample_files(self):
        y = self.files.write("y.txt", "3 4 5\n")
        cases = [
            ("1\n2\nabc\n", r"^{x}:3: not a number: 'abc'$"),
            ("1 2\n\n4,x5\n", r"^{x}:3: not a number: 'x5'$"),
            ("1\nnan\n", r"^{x}:2: not a number \(NaN\): 'nan'$"),
            ("1 inf", r"^{x}:1: infinite value: 'inf'$"),
            ("-infinity 2", r"^{x}:1: infinite value: '-infinity'$"),
            ("1e999", r"^{x}:1: out of the double range: '1e999'$"),
            ("1,,2", r"^{x}:1: empty field before ','$"),
            ("\n, 2", r"^{x}:2: empty field before ','$"),
            ("", r"^quorvane: {x}: empty sample: no numbers$"),
            ("# only a comment\n\n", r"^quorvane: {x}: empty sample: no numbers$"),
            ("1 2 0x10", r"^{x}:1: not a number: '0x10'$"),
            ("1 ++2", r"^{x}:1: not a number: '\+\+2'$"),
            ("1 +-2", r"^{x}:1: not a number: '\+-2'$"),
            ("1 \x01\xff", r"^{x}:1: not a number: '\\x01\\xc3\\xbf'$"),
        ]
        for i, (text, message) in enumerate(cases):
            x = self.files.write("x%d.txt" % i, text)
            with self.subTest(text=text):
                child = run("test", x, y)
                self.assertEqual((child.returncode, child.stdout), (2, ""))
                self.assertRegex(child.stderr.rstrip("\n"), message.format(x=re.escape(x)))
                child = run("test", y, "-", stdin=text)
                self.assertEqual((child.returncode, child.stdout), (2, ""))
                self.assertRegex(child.stderr.rstrip("\n"), message.format(x=re.escape("(standard input)")))

    def test_bad_command_lines(self):
        y = self.files.write("y.txt", "3 4 5\n")
        missing = os.path.join(self.files.dir.name, "missing.txt")
        usage = r"\nTry 'quorvane --help' for more information\.$"
        cases = [
            ([], r"^quorvane: missing command" + usage),
            (["frobnicate"], r"^quorvane: unknown command 'frobnicate'" + usage),
            (["test", y], r"^quorvane: missing operand for 'test'" + usage),
            (["test", y, y, y], r"^quorvane: extra operand '.*y.txt' for 'test'" + usage),
            (["test", "-", "-"], r"^quorvane: only one of the two samples can come from standard input" + usage),
            (["test", missing, y], r"^quorvane: %s: No such file or directory$" % re.escape(missing)),
            (["test", self.files.dir.name, y], r"^quorvane: %s: Is a directory$" % re.escape(self.files.dir.name)),
            (["pvalue", "0", "3", "0.1"], r"^quorvane: M out of the supported range: '0'"),
            (["pvalue", "3", "-1", "0.1"], r"^quorvane: N out of the supported range: '-1'"),
            (["pvalue", "3", "2147483648", "0.1"], r"^quorvane: N out of the supported range: '2147483648'"),
            (["pvalue", "2147483647", "1", "0.1"], r"^quorvane: sizes out of the supported range: 2147483647 and 1"),
            (["pvalue", "3.5", "3", "0.1"], r"^quorvane: M: not an integer: '3.5'$"),
            (["pvalue", "x", "3", "0.1"], r"^quorvane: M: not an integer: 'x'$"),
            (["pvalue", "3", "3"], r"^quorvane: missing operand for 'pvalue'" + usage),
            (["pvalue", "3", "3", "nan"], r"^quorvane: statistic value is NaN: 'nan'$"),
            (["pvalue", "3", "3", "0.1", "abc"], r"^quorvane: statistic value: not a number: 'abc'$"),
            (["pvalue", "3", "3", "1e400"], r"^quorvane: statistic value out of the double range: '1e400'$"),
            (["critical", "3", "3", "--alpha", "0.1,1.5"], r"^quorvane: --alpha: level outside 0 to 1: '1.5'$"),
            (["critical", "3", "3", "--alpha", "-0.1"], r"^quorvane: --alpha: level outside 0 to 1: '-0.1'$"),
            (["critical", "3", "3", "--alpha", "0.1,,0.2"], r"^quorvane: --alpha: empty level in '0.1,,0.2'$"),
            (["critical", "3", "3", "--alpha", "nan"], r"^quorvane: --alpha: not a number: 'nan'$"),
            (["critical", "3", "3", "--alpha"], r"^quorvane: option '--alpha' requires an argument" + usage),
            (["pvalue", "3", "3", "0.1", "--alpha", "0.1"], r"^quorvane: unrecognized option '--alpha'" + usage),
            (["pvalue", "3", "3", "0.1", "--method", "fast"],
             r"^quorvane: invalid argument 'fast' for '--method': expected auto, exact or asymptotic" + usage),
            (["pvalue", "3", "3", "0.1", "--max-memory", "lots"], r"^quorvane: invalid argument 'lots' for "
                                                                 r"'--max-memory': expected a byte count such as 1073741824, 512M or 4G" + usage),
            (["pvalue", "3", "3", "0.1", "--max-memory", "99999999999T"], r"is too large" + usage),
            (["pvalue", "3", "3", "0.1", "--json=yes"], r"^quorvane: option '--json' doesn't allow an argument"),
            (["pvalue", "3", "3", "0.1", "--m", "exact"], r"^quorvane: option '--m' is ambiguous"),
            (["pvalue", "3", "3", "0.1", "-x"], r"^quorvane: invalid option -- 'x'" + usage),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                child = run(*args)
                self.assertEqual((child.returncode, child.stdout), (2, ""))
                self.assertRegex(child.stderr.rstrip("\n"), message)

    @unittest.skipIf(os.environ.get("QUORVANE_SANITIZE"), "an address-space limit defeats the sanitizer")
    def test_memory_exhausted(self):
        # 600 MiB of address space for a tabulation of several GiB without a
        # budget: the exact computation runs out of memory.
        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (600 << 20, 600 << 20))

        for method in ("auto", "exact"):
            with self.subTest(method=method):
                child = subprocess.run([CLI, "pvalue", "100", "102", "0.3", "--max-memory", "0", "--method", method],
                                       capture_output=True, text=True, timeout=240, env=child_env(),
                                       preexec_fn=limit)
                self.assertEqual((child.returncode, child.stdout), (2, ""))
                self.assertRegex(child.stderr, r"^quorvane: memory exhausted during the exact computation")

    def test_a_full_output_device(self):
        with open("/dev/full", "w") as full:
            child = subprocess.run([CLI, "pvalue", "2", "3", "0.1"], stdout=full, stderr=subprocess.PIPE,
                                   text=True, timeout=60, env=child_env())
        self.assertEqual(child.returncode, 2)
        self.assertIn("quorvane: write error", child.stderr)


class CommandLine(CliTestCase):
    def test_options_anywhere_abbreviated_and_negative_operands(self):
        expected = self.json("pvalue", "2", "3", "-1", "0.43333333333333335", "--method", "exact")
        for args in (["pvalue", "--js", "2", "3", "--meth=exact", "-1", "0.43333333333333335"],
                     ["pvalue", "2", "3", "--method", "exact", "--json", "--", "-1", "0.43333333333333335"]):
            with self.subTest(args=args):
                self.assertEqual(json.loads(self.ok(*args).stdout), expected)
        self.assertEqual([r["pvalue"] for r in expected["results"]], [1, 0.2])

    def test_help_and_version(self):
        for args, start in [(["--help"], "Usage: quorvane COMMAND"), (["-h"], "Usage: quorvane COMMAND"),
                            (["help"], "Usage: quorvane COMMAND"), (["test", "--help"], "Usage: quorvane test"),
                            (["pvalue", "-h"], "Usage: quorvane pvalue"),
                            (["critical", "--help"], "Usage: quorvane critical"),
                            (["--version"], "quorvane (Quorvane) 1.0.0\n")]:
            with self.subTest(args=args):
                child = self.ok(*args)
                self.assertTrue(child.stdout.startswith(start), child.stdout)
                self.assertEqual(child.stderr, "")

    def test_printed_numbers_read_back_exactly(self):
        t = [0.1, 1 / 3, 0.7432539682539682, 2.5e-3, 1e-300, 123456.789]
        out = self.json("pvalue", "5", "7", *[repr(v) for v in t])
        self.assertEqual([r["statistic"] for r in out["results"]], t)
        self.assertEqual([r["pvalue"] for r in out["results"]], list(quorvane.pvalue(5, 7, t)))
        text = self.ok("pvalue", "5", "7", *[repr(v) for v in t]).stdout.splitlines()[3:]
        self.assertEqual([float(line.split()[1]) for line in text], [r["pvalue"] for r in out["results"]])


class Progress(CliTestCase):
    SIZES = ("49", "58")  # a tabulation of about two seconds

    def test_progress_only_on_a_terminal_and_only_when_slow(self):
        quiet = self.ok("pvalue", *self.SIZES, "0.3")
        self.assertEqual(quiet.stderr, "")  # standard error is a pipe
        fast = run("pvalue", "5", "7", "0.3", stderr_tty=True)
        self.assertEqual((fast.returncode, fast.stderr), (0, ""))
        start = time.monotonic()
        slow = run("pvalue", *self.SIZES, "0.3", stderr_tty=True)
        elapsed = time.monotonic() - start
        self.assertEqual(slow.returncode, 0)
        self.assertEqual(slow.stdout, quiet.stdout)
        rows = re.findall(r"\rquorvane: tabulating: (\d+) of (\d+) rows", slow.stderr)
        if not rows and elapsed < 1.5:
            self.skipTest("the tabulation took %.2f s, too short to show progress" % elapsed)
        self.assertTrue(rows, repr(slow.stderr))
        done = [int(d) for d, _ in rows]
        self.assertEqual(done, sorted(done))
        self.assertEqual(len({total for _, total in rows}), 1)
        self.assertTrue(slow.stderr.endswith("\r\x1b[K"), repr(slow.stderr[-20:]))


if __name__ == "__main__":
    unittest.main()
