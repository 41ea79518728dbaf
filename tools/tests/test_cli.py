"""Tests of the quorvane command: its answers against brute force, its input
formats and tables, its errors, its reporting of methods and its stopping."""

import csv
import ctypes
import io
import itertools
import json
import math
import os
import pty
import random
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from fractions import Fraction

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "python", "tests"))

from lattice_paths import ExactNull  # noqa: E402
from k_labellings import brute_force as k_brute_force  # noqa: E402

CLI = os.environ.get("QUORVANE_CLI")
EXAMPLES = os.environ.get("QUORVANE_EXAMPLES", os.path.join(ROOT, "examples"))
WINE = os.path.join(HERE, "data", "wine.csv")
SMALL_SIZES = [(1, 1), (2, 3), (3, 3), (4, 6), (5, 7), (6, 6), (2, 9)]
SANITIZED = bool(os.environ.get("QUORVANE_SANITIZE"))


def child_env():
    # The command is built with the sanitizers itself; only the interpreter
    # of this test needs the preloaded runtime. Fontconfig's caches, which
    # live until the process ends, are not the command's leaks.
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS")}
    if SANITIZED:
        env["LSAN_OPTIONS"] = "print_suppressions=0:suppressions=" + os.path.join(HERE, "lsan.supp")
    return env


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


def strict_json(text):
    """JSON as a strict reader sees it: bare NaN and Infinity are errors."""
    def refuse(name):
        raise ValueError("not JSON: " + name)
    return json.loads(text, parse_constant=refuse)


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        return re.search(r"project\(Quorvane VERSION (\d+\.\d+\.\d+)", f.read()).group(1)


def tied_statistic(x, y):
    """The tie-aware statistic from its definition, in exact rationals:
    m n / (m+n)^2 times the sum over the distinct pooled values v of the
    count at v times the squared difference of the two distribution
    functions at v."""
    m, n = len(x), len(y)
    total = Fraction(0)
    for v in sorted(set(x) | set(y)):
        gap = Fraction(sum(a <= v for a in x), m) - Fraction(sum(b <= v for b in y), n)
        total += (x.count(v) + y.count(v)) * gap * gap
    return Fraction(m * n, (m + n) ** 2) * total


class TiedNull:
    """Every labelling of the pooled observations of x and y, with exact
    integers: the statistic for tied data (equal values one block, each
    observation counted with the running value at the end of its block) and
    its permutation distribution."""

    def __init__(self, x, y):
        self.m, self.n = len(x), len(y)
        m, n = self.m, self.n
        lcm = m * n // math.gcd(m, n)
        self.step_m, self.step_n = lcm // m, lcm // n
        self.unit = Fraction(1, self.step_m * self.step_n * (m + n) ** 2)
        pooled = list(x) + list(y)
        self.values = sorted(set(pooled))
        index = {v: k for k, v in enumerate(self.values)}
        self.block_of = [index[v] for v in pooled]
        self.sizes = [0] * len(self.values)
        for k in self.block_of:
            self.sizes[k] += 1
        self.u = self.walk(range(m))
        self.total = math.comb(m + n, m)
        self.at_least = sum(1 for first in itertools.combinations(range(m + n), m) if self.walk(first) >= self.u)

    def walk(self, first):
        firsts = [0] * len(self.values)
        for p in first:
            firsts[self.block_of[p]] += 1
        i = j = u = 0
        for b, c in zip(self.sizes, firsts):
            i += c
            j += b - c
            v = i * self.step_m - j * self.step_n
            u += b * v * v
        return u

    @property
    def statistic(self):
        return self.u * self.unit

    @property
    def pvalue(self):
        return float(Fraction(self.at_least, self.total))


class Library:
    """The C library itself, for the values the command only passes on."""

    lib = ctypes.CDLL(os.environ["QUORVANE_LIBRARY"]) if os.environ.get("QUORVANE_LIBRARY") else None

    @classmethod
    def sized(cls, name, m, n, values):
        count = len(values)
        arr = (ctypes.c_double * count)(*values)
        out = (ctypes.c_double * count)()
        getattr(cls.lib, name)(ctypes.byref(ctypes.c_int(m)), ctypes.byref(ctypes.c_int(n)), arr,
                               ctypes.byref(ctypes.c_int(count)), out)
        return list(out)


class Files:
    """Temporary files, removed at the end of a test."""

    def __init__(self):
        self.dir = tempfile.TemporaryDirectory()

    def write(self, name, text):
        path = os.path.join(self.dir.name, name)
        with open(path, "w", newline="", encoding="utf-8") as f:
            f.write(text)
        return path

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def sample(self, name, values):
        return self.write(name, "\n".join(repr(float(v)) for v in values) + "\n")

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
        return strict_json(self.ok(args[0], "--json", *args[1:], stdin=stdin).stdout)

    def refused(self, args, message, stdin=None):
        child = run(*args, stdin=stdin)
        self.assertEqual((child.returncode, child.stdout), (2, ""), child.stderr)
        self.assertRegex(child.stderr.rstrip("\n"), message)
        return child

    def pair(self, x, y, *options):
        """The command's JSON answer for two samples given as files, but for
        the names of the files."""
        out = self.json("test", self.files.sample("x.txt", x), self.files.sample("y.txt", y), *options)
        self.assertEqual(out.pop("files"), [self.files.path("x.txt"), self.files.path("y.txt")])
        return out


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
                        self.assertEqual((r["critical_value"], r["probability"]), ("Infinity", 0))
                    else:
                        self.assertAlmostEqual(r["critical_value"], float(null.real(u)),
                                               delta=4e-16 * r["critical_value"])
                        self.assertEqual(r["probability"], null.pvalue(u))

    def test_default_levels_and_the_text_table(self):
        null = ExactNull(5, 7)
        out = self.ok("critical", "5", "7").stdout.splitlines()
        self.assertEqual(out[:3], ["m: 5", "n: 7", "method: exact"])
        self.assertEqual(out[3].split(), ["alpha", "critical_value", "probability"])
        rows = [line.split() for line in out[4:]]
        self.assertEqual([r[0] for r in rows], ["0.1", "0.05", "0.01"])
        for (alpha, value, prob) in rows:
            u = null.critical(float(alpha))
            self.assertAlmostEqual(float(value), float(null.real(u)), delta=1e-15)
            self.assertEqual(float(prob), null.pvalue(u))
        text = self.ok("critical", "2", "3", "--alpha=0.1").stdout.splitlines()[-1].split()
        self.assertEqual(text, ["0.1", "inf", "0"])


class TiedData(CliTestCase):
    # Tie patterns small enough to enumerate every labelling.
    CASES = [
        ("no ties", [0.31, 1.7, -2.25, 3.5, 0.02, 4.4, 1.1], [2.9, 0.5, 7.25, 3.3, -1.0, 5.5, 6.1, 0.75, 2.2]),
        ("one value everywhere", [1, 1, 2, 1, 3, 1], [1, 4, 1, 1, 5, 1, 6]),
        ("all values equal", [2, 2, 2, 2], [2, 2, 2, 2, 2]),
        ("ties within one sample", [1, 1, 1, 2, 2, 3], [4, 5, 6, 7, 8]),
        ("ties across both", [1, 2, 2, 3, 4, 4, 5], [2, 3, 3, 4, 6, 6, 7, 1]),
        ("one against many", [3], [1, 3, 3, 5, 5, 5, 2, 8]),
        ("zero and negative zero", [0.0, 1, 2], [-0.0, 2, 3, 4]),
    ]

    def test_statistic_and_exact_pvalue_against_every_labelling(self):
        for name, x, y in self.CASES:
            null = TiedNull(x, y)
            with self.subTest(case=name):
                out = self.pair(x, y)
                self.assertEqual((out["m"], out["n"], out["method"]), (len(x), len(y), "exact"))
                self.assertEqual(out["distinct"], len(set(x + y)))
                self.assertAlmostEqual(out["statistic"], float(null.statistic), delta=1e-15 * float(null.statistic))
                self.assertEqual(out["pvalue"], null.pvalue)
                self.assertEqual([out[k] for k in ("pvalue_bound", "standard_error", "resamples", "fallback", "status")],
                                 [None, None, None, None, "ok"])

    def test_order_of_values_and_of_samples_does_not_matter(self):
        rng = random.Random(11)
        for name, x, y in self.CASES:
            with self.subTest(case=name):
                first = self.pair(x, y)
                xs, ys = rng.sample(x, len(x)), rng.sample(y, len(y))
                self.assertEqual(self.pair(xs, ys), first)
                swapped = self.pair(ys, xs)
                self.assertEqual((swapped["m"], swapped["n"]), (first["n"], first["m"]))
                self.assertEqual([swapped[k] for k in ("statistic", "pvalue", "distinct")],
                                 [first[k] for k in ("statistic", "pvalue", "distinct")])

    def test_iris_sepal_width_in_both_orders(self):
        versicolor = os.path.join(EXAMPLES, "data", "iris-versicolor-sepal-width.txt")
        virginica = os.path.join(EXAMPLES, "data", "iris-virginica-sepal-width.txt")
        forward = self.ok("test", versicolor, virginica)
        backward = self.ok("test", virginica, versicolor)
        # Both samples have 50 values: all but the files' order alike.
        self.assertEqual(forward.stdout.split("\n", 1)[1], backward.stdout.split("\n", 1)[1])
        self.assertEqual(forward.stdout.split("\n", 1)[0], "files: %s,%s" % (versicolor, virginica))
        self.assertEqual((forward.stderr, backward.stderr), ("", ""))  # no tie warning
        self.assertIn("method: exact\n", forward.stdout)

    def test_a_sample_against_itself(self):
        versicolor = os.path.join(EXAMPLES, "data", "iris-versicolor-sepal-width.txt")
        ones = self.files.sample("ones.txt", [1] * 30)
        for x in (versicolor, ones):
            with self.subTest(sample=os.path.basename(x)):
                out = self.json("test", x, x)
                self.assertEqual(out["statistic"], 0)
                # 1 up to the rounding of counts beyond 2^53 (C(100, 50) and
                # C(60, 30) are).
                self.assertAlmostEqual(out["pvalue"], 1, delta=1e-14)

    def test_permutation_test_near_the_exact_pvalue(self):
        x, y = [1, 2, 2, 3, 4, 4, 5], [2, 3, 3, 4, 6, 6, 7, 1]
        exact = TiedNull(x, y).pvalue
        resamples = 20000
        out = self.pair(x, y, "--method", "permutation", "--resamples", str(resamples), "--seed", "7")
        self.assertEqual((out["method"], out["resamples"], out["fallback"]), ("permutation", resamples, None))
        self.assertGreater(out["standard_error"], 0)
        self.assertLess(abs(out["pvalue"] - exact), 4 * out["standard_error"] + 1 / (resamples + 1))
        # Reproducible, whatever the thread count; another seed, another draw.
        for threads in ("1", "2", "8"):
            with self.subTest(threads=threads):
                again = self.pair(x, y, "--method", "permutation", "--resamples", str(resamples), "--seed", "7",
                                  "--threads", threads)
                self.assertEqual(again, out)
        text = self.ok("test", self.files.sample("a.txt", x), self.files.sample("b.txt", y), "--method",
                       "permutation", "--resamples", "999").stdout
        self.assertRegex(text, r"\npvalue: [0-9.e-]+\nstandard_error: [0-9.e-]+\nresamples: 999\n"
                               r"method: permutation\nstatus: ok\n$")

    def test_permutation_pvalue_is_never_zero(self):
        # Samples that do not overlap: no relabelling reaches the observed
        # statistic unless it is the observed labelling itself.
        x, y = [1, 1, 2, 2, 3, 3, 4, 4, 5, 5], [10, 10, 11, 11, 12, 12, 13, 13, 14, 14]
        out = self.pair(x, y, "--method", "permutation", "--resamples", "100")
        self.assertGreaterEqual(out["pvalue"], 1 / 101)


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
                self.assertEqual(out, "files: %s,%s\nm: 2\nn: 3\ndistinct: 5\nstatistic: 0.4333333333333333\n"
                                      "pvalue: 0.2\nmethod: exact\nstatus: ok\n" % (x, y))
                self.assertEqual(self.ok("test", "-", y, stdin=text).stdout, out.replace(x, "-", 1))

    def test_json_and_text_agree(self):
        x, y = TiedData.CASES[4][1:]
        out = self.json("test", self.files.sample("x.txt", x), self.files.sample("y.txt", y))
        text = self.ok("test", self.files.sample("a.txt", x), self.files.sample("b.txt", y)).stdout
        fields = dict(line.split(": ") for line in text.splitlines())
        # Text shows the fields that have a value, under the JSON keys.
        self.assertEqual(list(fields), [k for k in out if out[k] is not None])
        self.assertEqual(fields.pop("files").split(","), [self.files.path("a.txt"), self.files.path("b.txt")])
        self.assertEqual(out["files"], [self.files.path("x.txt"), self.files.path("y.txt")])
        self.assertEqual({k: type(out[k])(v) for k, v in fields.items()}, {k: out[k] for k in fields})
        self.assertEqual(list(out), ["files", "m", "n", "distinct", "statistic", "pvalue", "pvalue_bound",
                                     "standard_error", "resamples", "method", "fallback", "status"])
        # CSV: the same fields and values, one line.
        listed = list(csv.DictReader(io.StringIO(self.ok("test", self.files.path("x.txt"), self.files.path("y.txt"),
                                                         "--csv").stdout)))
        self.assertEqual(len(listed), 1)
        self.assertEqual(list(listed[0]), list(out))
        self.assertEqual(listed[0]["files"].split(","), out["files"])
        self.assertEqual([float(listed[0][k]) for k in ("statistic", "pvalue")], [out["statistic"], out["pvalue"]])


class SampleFiles(CliTestCase):
    def test_files_shaped_like_a_table_are_refused(self):
        y = self.files.write("y.txt", "3 4 5\n")
        cases = [
            ("decimal commas", "1,5\n2,5\n3,5\n", 3, 2),
            ("thousands separators", "1,000\n2,500\n12,250\n", 3, 2),
            ("a headerless CSV table", "1.5,2,3\n4,5,6.25\n", 2, 3),
            ("CRLF and comments", "# widths\r\n1,5\r\n2,5 # second\r\n", 2, 2),
        ]
        for name, text, lines, fields in cases:
            with self.subTest(case=name):
                x = self.files.write("x.txt", text)
                self.refused(["test", x, y], r"^quorvane: %s: looks like a table: %d lines of %d comma-separated "
                                             r"fields each .*--table" % (re.escape(x), lines, fields))
        # Commas inside some lines only: a value without a decimal or
        # thousands comma among them must not make the file a list.
        mixed = [  # name, text, the line of the first comma
            ("decimal commas with a whole number", "1,5\n2,25\n3\n4,75\n", 1),
            ("thousands separators with a small number", "999\n1,000\n1,250\n850\n", 2),
            ("a list wrapped without trailing commas", "1,2,3\n4,5\n", 1),
        ]
        for name, text, line in mixed:
            with self.subTest(case=name):
                x = self.files.write("x.txt", text)
                self.refused(["test", x, y], r"^quorvane: %s:%d: commas inside a line of a file of several lines "
                                             r".*--table" % (re.escape(x), line))
        x = self.files.write("x.txt", "1\t5\n2\t5\n3\t5\n")
        self.refused(["test", x, y], r"^quorvane: %s: looks like a table: 3 lines of 2 tab-separated fields each; "
                                     r".*--table .*--delimiter tab" % re.escape(x))

    def test_lists_that_are_no_table_are_read(self):
        y = self.files.write("y.txt", "30 40 50\n")
        cases = [  # text, the values it holds
            ("1 2 3\n4 5 6\n", [1, 2, 3, 4, 5, 6]),  # whitespace, as the example files are wrapped
            ("1, 2, 3,\n4, 5, 6,\n", [1, 2, 3, 4, 5, 6]),  # a trailing comma continues the list
            ("1,5\n", [1, 5]),  # one line
            ("\ufeff1\n2\n", [1, 2]),  # a byte-order mark
            ("1\t2\t3\n4 5\n", [1, 2, 3, 4, 5]),  # tabs, but no table
        ]
        for text, values in cases:
            with self.subTest(text=text):
                out = self.json("test", self.files.write("x.txt", text), y)
                del out["files"]
                self.assertEqual(out, self.pair(values, [30, 40, 50]))

    def test_bad_sample_files(self):
        y = self.files.write("y.txt", "3 4 5\n")
        cases = [
            ("1\n2\nabc\n", r"^quorvane: {x}:3: not a number: 'abc'$"),
            ("1 2\n\n4,x5\n", r"^quorvane: {x}:3: not a number: 'x5'$"),
            ("1\nnan\n", r"^quorvane: {x}:2: not a number \(NaN\): 'nan'$"),
            ("1 inf", r"^quorvane: {x}:1: infinite value: 'inf'$"),
            ("-infinity 2", r"^quorvane: {x}:1: infinite value: '-infinity'$"),
            ("1e999", r"^quorvane: {x}:1: out of the double range: '1e999'$"),
            ("1,,2", r"^quorvane: {x}:1: empty field before ','$"),
            ("\n, 2", r"^quorvane: {x}:2: empty field before ','$"),
            ("", r"^quorvane: {x}: empty sample: no numbers$"),
            ("# only a comment\n\n", r"^quorvane: {x}: empty sample: no numbers$"),
            ("1 2 0x10", r"^quorvane: {x}:1: not a number: '0x10'$"),
            ("1 ++2", r"^quorvane: {x}:1: not a number: '\+\+2'$"),
            ("1 +-2", r"^quorvane: {x}:1: not a number: '\+-2'$"),
            ("1 \x01\xff", r"^quorvane: {x}:1: not a number: '\\x01\\xc3\\xbf'$"),
            ("1\n" + "\x00" * 100 + "\n", r"^quorvane: {x}:2: not a number: '(\\x00){{40}}\.\.\.'$"),
            ("1 " + "7" * 5000, r"^quorvane: {x}:1: a field of more than 4096 bytes: '7{{40}}\.\.\.'$"),
        ]
        for i, (text, message) in enumerate(cases):
            x = self.files.write("x%d.txt" % i, text)
            with self.subTest(text=text[:20]):
                self.refused(["test", x, y], message.format(x=re.escape(x)))
                self.refused(["test", y, "-"], message.format(x=re.escape("(standard input)")), stdin=text)

    @unittest.skipIf(SANITIZED, "an address-space limit defeats the sanitizer")
    def test_endless_streams_of_bad_bytes_fail_in_bounded_memory(self):
        y = self.files.write("y.txt", "3 4 5\n")

        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (256 << 20, 256 << 20))

        cases = [
            (["test", "/dev/zero", y], r"^quorvane: /dev/zero:1: not a number: '(\\x00){40}\.\.\.'$"),
            (["test", "--table", "/dev/zero", "--group", "g"], r"^quorvane: /dev/zero:1: a field of more than"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                child = subprocess.run([CLI, *args], capture_output=True, text=True, timeout=60, env=child_env(),
                                       preexec_fn=limit)
                self.assertEqual((child.returncode, child.stdout), (2, ""), child.stderr)
                self.assertRegex(child.stderr.rstrip("\n"), message)
        # An endless pipe of letters, which could begin a word like "inf".
        writer = subprocess.Popen([sys.executable, "-c", "import sys\nwhile True: sys.stdout.write('x' * 65536)"],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            child = subprocess.run([CLI, "test", "-", y], stdin=writer.stdout, capture_output=True, text=True,
                                   timeout=60, env=child_env(), preexec_fn=limit)
        finally:
            writer.kill()
            writer.wait()
            writer.stdout.close()
        self.assertEqual((child.returncode, child.stdout), (2, ""))
        self.assertRegex(child.stderr, r"^quorvane: \(standard input\):1: a field of more than 4096 bytes")
        # A table row, or a header, that never ends.
        for head, body, message in (("v,g\n", "1,", r":2: more than \d+ fields, where the header has 2$"),
                                    ("", "v,", r":1: more than 65536 fields on one line$")):
            with self.subTest(row=head + body):
                program = "import sys\nsys.stdout.write(%r)\nwhile True: sys.stdout.write(%r * 65536)" % (head, body)
                writer = subprocess.Popen([sys.executable, "-c", program], stdout=subprocess.PIPE,
                                          stderr=subprocess.DEVNULL)
                try:
                    child = subprocess.run([CLI, "test", "--table", "-", "--group", "g"], stdin=writer.stdout,
                                           capture_output=True, text=True, timeout=60, env=child_env(),
                                           preexec_fn=limit)
                finally:
                    writer.kill()
                    writer.wait()
                    writer.stdout.close()
                self.assertEqual((child.returncode, child.stdout), (2, ""))
                self.assertRegex(child.stderr.rstrip("\n"), r"^quorvane: \(standard input\)" + message)


class Tables(CliTestCase):
    # name, file name, text, options, the expected tests (column, group x,
    # group y, x, y), each to equal the two-file test of the same values.
    GOOD = [
        ("header", "t.csv", "g,a,b\nA,1,5\nB,2,6\nA,3,7.5\nB,4,8\n", [],
         [("a", "A", "B", [1, 3], [2, 4]), ("b", "A", "B", [5, 7.5], [6, 8])]),
        ("no header", "t.csv", "A,1\nB,2\nA,3\nB,4\nB,4\n", ["--no-header", "--group", "1"],
         [("2", "A", "B", [1, 3], [2, 4, 4])]),
        ("quoted fields", "t.csv", '"g","x, y"\n"A","1.5"\n"B ""b""","2"\n"A",3\n"B ""b""","4"\n', [],
         [("x, y", "A", 'B "b"', [1.5, 3], [2, 4])]),
        ("missing cells omitted", "t.csv", "g,a,b\nA,1,\nA,NA,2\nA,3,3\nB,,4\nB,5,5\nNA,6,6\n", [],
         [("a", "A", "B", [1, 3], [5]), ("b", "A", "B", [2, 3], [4, 5])]),
        ("byte-order mark and CRLF", "t.csv", "\ufeffg,a\r\nA,1\r\nB,2\r\nA,3\r\n", [],
         [("a", "A", "B", [1, 3], [2])]),
        ("tab-separated by the name", "t.tsv", "g\ta b\nA\t1\nB\t2\nA\t3\n", [],
         [("a b", "A", "B", [1, 3], [2])]),
        ("another delimiter", "t.txt", "g;a\nA;1.5\nB;2\nA;3\n", ["--delimiter", ";"],
         [("a", "A", "B", [1.5, 3], [2])]),
        ("three groups, every pair", "t.csv", "g,a\nA,1\nB,2\nC,3\nA,4\nB,5\nC,6\n", ["--omnibus", "none"],
         [("a", "A", "B", [1, 4], [2, 5]), ("a", "A", "C", [1, 4], [3, 6]), ("a", "B", "C", [2, 5], [3, 6])]),
        ("chosen groups and columns", "t.csv", "g,a,b,c\nA,1,9,5\nB,2,8,5\nC,3,7,5\nA,4,6,5\nC,6,4,5\n",
         ["--groups", "C,A", "--columns", "b,a"],
         [("b", "C", "A", [7, 4], [9, 6]), ("a", "C", "A", [3, 6], [1, 4])]),
        ("a text column is not tested", "t.csv", "id,g,a\nw1,A,1\nw2,B,2\nw3,A,3\n", ["--group", "g"],
         [("a", "A", "B", [1, 3], [2])]),
    ]

    def table_json(self, path, options):
        if "--group" not in options:
            options = options + ["--group", "g"]
        return self.json("test", "--table", path, *options)

    def test_tables_against_the_tests_of_their_pairs(self):
        for name, file_name, text, options, expected in self.GOOD:
            with self.subTest(case=name):
                rows = self.table_json(self.files.write(file_name, text), options)
                self.assertEqual([(r["column"], r["group_x"], r["group_y"]) for r in rows],
                                 [e[:3] for e in expected])
                for row, (_, _, _, x, y) in zip(rows, expected):
                    single = self.pair(x, y)
                    self.assertEqual({k: row[k] for k in single}, single)

    def test_bad_tables(self):
        cases = [  # name, text, options, message after "quorvane: FILE"
            ("a row with too many fields", "g,a\nA,1\nB,2,3\n", [], r":3: 3 fields, where the header has 2$"),
            ("a row with too few fields", "g,a,b\nA,1,2\nB,2\n", [], r":3: 2 fields, where the header has 3$"),
            ("a row too long without a header", "A,1\nB,2,3\n", ["--no-header", "--group", "1"],
             r":2: 3 fields, where the first row has 2$"),
            ("a cell that is no number", "g,a,b\nA,1,2\nB,x,3\n", [],
             r":3: column 'a': not a number: 'x'; choose the columns to test with --columns$"),
            ("a decimal comma in another delimiter", "g;a\nA;2\nB;1,5\n", ["--delimiter", ";"],
             r":3: column 'a': not a number: '1,5'; choose the columns to test with --columns$"),
            ("a first cell that is no number", "g,a,b\nA,n/a,2\nB,1,3\n", [],
             r":2: column 'a': not a number: 'n/a'; choose the columns to test with --columns$"),
            ("a chosen text column", "g,a,b\nA,x,2\nB,y,3\n", ["--columns", "a"],
             r":2: column 'a': not a number: 'x'; choose the columns to test with --columns$"),
            ("an infinite value", "g,a\nA,1\nB,inf\n", [], r":3: column 'a': infinite value: 'inf'"),
            # A NaN in words as in a sample file.
            ("a NaN", "g,a\nA,1\nB,nan\nB,2\n", [],
             r":3: column 'a': not a number \(NaN\): 'nan'; choose the columns to test with --columns$"),
            ("a first NaN", "g,a\nA,NaN\nB,1\nB,2\n", [],
             r":2: column 'a': not a number \(NaN\): 'NaN'; choose the columns to test with --columns$"),
            ("missing cells refused", "g,a\nA,1\nA,\nB,2\n", ["--missing", "error"],
             r":3: column 'a': missing value \(empty or NA\); --missing omit leaves such cells out$"),
            ("NA refused", "g,a\nA,1\nA,NA\nB,2\n", ["--missing", "error"], r":3: column 'a': missing value"),
            ("a missing group refused", "g,a\nA,1\n,3\nB,2\n", ["--missing", "error"],
             r":3: column 'g': missing group"),
            ("a group without values", "g,a,b\nA,1,1\nB,NA,2\nA,3,3\n", [],
             r": column 'a': group 'B' has no values$"),
            ("no group column of that name", "g,a\nA,1\nB,2\n", ["--group", "klass"],
             r":1: --group: no column 'klass' \(the columns are: g, a\)$"),
            ("no group column of that number", "A,1\nB,2\n", ["--no-header", "--group", "3"],
             r":1: --group: no column '3'; without a header, columns are numbered 1 to 2$"),
            ("no column of that name", "g,a\nA,1\nB,2\n", ["--columns", "a,z"], r":1: --columns: no column 'z'"),
            ("a group that does not occur", "g,a\nA,1\nB,2\n", ["--groups", "A,C"],
             r": --groups: no group 'C' in column 'g'$"),
            ("only one group", "g,a\nA,1\nA,2\n", [], r": column 'g' holds only the group 'A'; a test needs two$"),
            ("no numeric column", "g,a\nA,x\nB,y\n", [], r": no numeric column to test besides the group column"),
            ("a quote never closed", 'g,a\nA,1\nB,"2\n', [], r":3: malformed quoted field"),
            ("text after a closing quote", 'g,a\nA,"1"x\nB,2\n', [], r":2: malformed quoted field"),
            ("an empty file", "", [], r": empty table: no rows$"),
            ("a header alone", "g,a\n", [], r": the table has no data rows$"),
        ]
        for name, text, options, message in cases:
            with self.subTest(case=name):
                path = self.files.write("bad.csv", text)
                if "--group" not in options:
                    options = options + ["--group", "g"]
                self.refused(["test", "--table", path, *options], "^quorvane: " + re.escape(path) + message)

    @unittest.skipIf(SANITIZED, "the library's 39 tests take many minutes under the sanitizer")
    def test_wine(self):
        with open(WINE, newline="") as f:
            records = list(csv.DictReader(f))
        columns = [c for c in records[0] if c != "class"]
        rows = self.json("test", "--table", WINE, "--group", "class", "--omnibus", "none")
        self.assertEqual(len(rows), 39)
        self.assertEqual(sorted({r["column"] for r in rows}), sorted(columns))
        # Text: a header line and a row per test, with the JSON's values.
        text = self.ok("test", "--table", WINE, "--group", "class", "--columns", "hue,ash", "--omnibus",
                       "none").stdout.splitlines()
        self.assertEqual(len(text), 7)
        header = text[0].split()
        by_key = {(r["column"], r["group_x"], r["group_y"]): r for r in rows}
        for line in text[1:]:
            # Cells are two or more spaces apart; a bound reads "< 1e-05".
            cells = dict(zip(header, re.split(r"\s{2,}", line)))
            r = by_key[(cells["column"], cells["group_x"], cells["group_y"])]
            self.assertEqual((float(cells["statistic"]), float(cells["pvalue"].lstrip("< ")), cells["method"]),
                             (r["statistic"], r["pvalue"], r["method"]))
            self.assertEqual(cells["pvalue"].startswith("< "), r["pvalue_bound"] == "upper")
        magnesium = [r for r in rows if (r["column"], r["group_x"], r["group_y"]) ==
                     ("magnesium", "class_0", "class_2")]
        self.assertEqual(len(magnesium), 1)
        x = [float(r["magnesium"]) for r in records if r["class"] == "class_0"]
        y = [float(r["magnesium"]) for r in records if r["class"] == "class_2"]
        single = self.pair(x, y)
        self.assertEqual((single["m"], single["n"], single["distinct"]), (59, 48, 40))
        self.assertEqual({k: magnesium[0][k] for k in single}, single)

    def test_csv_output_and_adjusted_pvalues(self):
        path = self.files.write("t.csv", "g,a,b,c\nA,1,9,5\nB,2,8,4\nA,3,7,5.5\nB,4,6,3\nA,5,5,2\nB,6,4,1\n"
                                         "A,7,3,9\nB,8,2,8\n")
        plain = self.table_json(path, [])
        p = [r["pvalue"] for r in plain]
        k = len(p)
        order = sorted(range(k), key=lambda i: p[i])
        # Holm: running maximum of (k - rank) p, capped at 1; BH: running
        # minimum from the top of k p / (rank + 1), capped at 1.
        holm, running = [0.0] * k, 0.0
        for rank, i in enumerate(order):
            running = max(running, min(1.0, (k - rank) * p[i]))
            holm[i] = running
        bh, running = [0.0] * k, 1.0
        for rank in reversed(range(k)):
            i = order[rank]
            running = min(running, k * p[i] / (rank + 1))
            bh[i] = min(1.0, running)
        for how, expected in (("holm", holm), ("bh", bh)):
            with self.subTest(adjust=how):
                rows = self.table_json(path, ["--adjust", how])
                self.assertEqual([r["pvalue"] for r in rows], p)
                self.assertEqual({r["adjustment"] for r in rows}, {how})
                for got, want in zip([r["pvalue_adjusted"] for r in rows], expected):
                    self.assertAlmostEqual(got, want, delta=1e-15)
                listed = list(csv.DictReader(io.StringIO(self.ok("test", "--table", path, "--group", "g", "--csv",
                                                                 "--adjust", how).stdout)))
                self.assertEqual(list(listed[0]), list(rows[0]))
                for row, obj in zip(listed, rows):
                    self.assertEqual([row["column"], row["group_x"], row["group_y"], row["method"]],
                                     [obj["column"], obj["group_x"], obj["group_y"], obj["method"]])
                    self.assertEqual([int(row[c]) for c in ("m", "n", "distinct")],
                                     [obj[c] for c in ("m", "n", "distinct")])
                    self.assertEqual([float(row[c]) for c in ("statistic", "pvalue", "pvalue_adjusted")],
                                     [obj[c] for c in ("statistic", "pvalue", "pvalue_adjusted")])
                    self.assertEqual([row[c] for c in ("adjustment", "status", "fallback", "standard_error")],
                                     [how, "ok", "", ""])


class KSample(CliTestCase):
    """The k-sample test of three or more files and the omnibus rows of a
    table, against brute force over every labelling."""

    # name, groups (tied and tie-free)
    SMALL = [
        ("three pairs, tie-free", [[0.5, 3.25], [1.0, 2.0], [4.0, 1.5]]),
        ("three unequal, tied", [[1, 2, 2], [2, 3], [1, 3, 3, 3]]),
        ("four groups, tied", [[1, 1], [2], [1, 2, 3], [3, 4]]),
        ("one value everywhere", [[7, 7], [7], [7, 7, 7]]),
    ]

    def files_of(self, groups):
        return [self.files.sample("g%d.txt" % i, g) for i, g in enumerate(groups)]

    def test_files_against_brute_force(self):
        for name, groups in self.SMALL:
            t, p = k_brute_force(groups)
            with self.subTest(case=name):
                got = self.json("test", *self.files_of(groups))
                self.assertEqual(list(got)[:4], ["files", "test", "sizes", "distinct"])
                self.assertEqual(got["files"], self.files_of(groups))
                self.assertNotIn("m", got)
                self.assertEqual((got["test"], got["sizes"], got["method"], got["fallback"], got["status"]),
                                 ("omnibus", [len(g) for g in groups], "exact", None, "ok"))
                self.assertTrue(math.isclose(got["statistic"], float(t), rel_tol=1e-14), (got["statistic"], t))
                self.assertEqual(got["pvalue"], float(p))
                self.assertEqual(got["distinct"], len({v for g in groups for v in g}))
                # The files in another order, and their values too.
                rng = random.Random(len(name))
                shuffled = [rng.sample(g, len(g)) for g in reversed(groups)]
                again = self.json("test", *self.files_of(shuffled))
                self.assertEqual((again["statistic"], again["pvalue"]), (got["statistic"], got["pvalue"]))
                text = self.ok("test", *self.files_of(groups)).stdout
                self.assertIn("files: %s\ntest: omnibus\nsizes: %s\n" % (",".join(self.files_of(groups)),
                                                                          ",".join(str(len(g)) for g in groups)), text)
                # CSV: one line of the same fields, the files and sizes in cells of their own.
                listed = list(csv.DictReader(io.StringIO(self.ok("test", *self.files_of(groups), "--csv").stdout)))
                self.assertEqual([list(r) for r in listed], [list(got)])
                self.assertEqual((listed[0]["files"], listed[0]["sizes"], float(listed[0]["pvalue"])),
                                 (",".join(got["files"]), ",".join(map(str, got["sizes"])), got["pvalue"]))

    def test_a_table_gives_the_omnibus_row_first(self):
        groups = self.SMALL[1][1]
        rows = "".join("%s,%r,%r\n" % ("ABC"[i], v, -v) for i, g in enumerate(groups) for v in g)
        path = self.files.write("t.csv", "g,a,b\n" + rows)
        single = {"a": self.json("test", *self.files_of(groups)),
                  "b": self.json("test", *self.files_of([[-v for v in g] for g in groups]))}
        pairs = self.json("test", "--table", path, "--group", "g", "--omnibus", "none")
        for choice, kinds in (([], ["omnibus", "pairwise", "pairwise", "pairwise"] * 2),
                              (["--omnibus", "first"], ["omnibus", "pairwise", "pairwise", "pairwise"] * 2),
                              (["--omnibus", "only"], ["omnibus"] * 2)):
            with self.subTest(choice=choice):
                got = self.json("test", "--table", path, "--group", "g", *choice)
                self.assertEqual([r["test"] for r in got], kinds)
                self.assertEqual([r["column"] for r in got], [c for c in "ab" for _ in range(len(kinds) // 2)])
                for r in got:
                    if r["test"] == "omnibus":
                        self.assertEqual((r["groups"], r["sizes"], r["group_x"], r["m"]),
                                         (["A", "B", "C"], [3, 2, 4], None, None))
                        alone = single[r["column"]]
                        self.assertEqual({k: r[k] for k in alone if k not in ("test", "files")},
                                         {k: alone[k] for k in alone if k not in ("test", "files")})
                    else:
                        self.assertEqual((r["groups"], r["sizes"]), ([r["group_x"], r["group_y"]], [r["m"], r["n"]]))
                if "only" not in choice:
                    self.assertEqual([{k: v for k, v in r.items() if k not in ("test", "groups", "sizes")}
                                      for r in got if r["test"] == "pairwise"], pairs)
        # CSV and text say which rows are omnibus.
        listed = list(csv.DictReader(io.StringIO(self.ok("test", "--table", path, "--group", "g", "--csv").stdout)))
        self.assertEqual([(r["test"], r["groups"], r["group_x"], r["sizes"]) for r in listed[:2]],
                         [("omnibus", "A,B,C", "", "3,2,4"), ("pairwise", "A,B", "A", "3,2")])
        text = self.ok("test", "--table", path, "--group", "g").stdout.splitlines()
        self.assertEqual(text[0].split()[:6], ["column", "test", "groups", "group_x", "group_y", "sizes"])
        self.assertEqual(text[1].split()[:6], ["a", "omnibus", "A,B,C", "-", "-", "3,2,4"])
        only = self.ok("test", "--table", path, "--group", "g", "--omnibus", "only").stdout.splitlines()
        self.assertNotIn("group_x", only[0].split())

    def test_adjusted_pvalues_in_two_families(self):
        rng = random.Random(4)
        rows = "".join("%s,%d,%d,%d\n" % (g, rng.randrange(4), rng.randrange(5), rng.randrange(3) + (g == "C"))
                       for g in "ABC" for _ in range(4))
        path = self.files.write("t.csv", "g,a,b,c\n" + rows)
        for how in ("holm", "bh"):
            with self.subTest(adjust=how):
                got = self.json("test", "--table", path, "--group", "g", "--adjust", how)
                plain = self.json("test", "--table", path, "--group", "g", "--adjust", how, "--omnibus", "none")
                self.assertEqual([r["pvalue_adjusted"] for r in got if r["test"] == "pairwise"],
                                 [r["pvalue_adjusted"] for r in plain])
                omnibus = [r for r in got if r["test"] == "omnibus"]
                alone = self.json("test", "--table", path, "--group", "g", "--adjust", how, "--omnibus", "only")
                self.assertEqual([r["pvalue_adjusted"] for r in omnibus], [r["pvalue_adjusted"] for r in alone])
                # Against the definitions: Holm's running maximum, BH's
                # running minimum from the top.
                p = [r["pvalue"] for r in omnibus]
                order = sorted(range(3), key=lambda i: p[i])
                expected, running = [0.0] * 3, 0.0 if how == "holm" else 1.0
                for rank in (range(3) if how == "holm" else reversed(range(3))):
                    i = order[rank]
                    if how == "holm":
                        running = max(running, min(1.0, (3 - rank) * p[i]))
                    else:
                        running = min(running, 3 * p[i] / (rank + 1))
                    expected[i] = min(1.0, running)
                for got_p, want in zip([r["pvalue_adjusted"] for r in omnibus], expected):
                    self.assertTrue(math.isclose(got_p, want, rel_tol=1e-15), (got_p, want))

    @unittest.skipIf(SANITIZED, "thirteen permutation tests of 100000 resamples are slow under the sanitizer")
    def test_wine_omnibus_rows_are_the_tests_of_their_files(self):
        with open(WINE, newline="") as f:
            records = list(csv.DictReader(f))
        got = self.json("test", "--table", WINE, "--group", "class", "--omnibus", "only", "--resamples", "5000")
        columns = [c for c in records[0] if c != "class"]
        self.assertEqual([r["column"] for r in got], columns)
        for r, column in zip(got, columns[:4]):
            groups = [[float(x[column]) for x in records if x["class"] == c] for c in ("class_0", "class_1", "class_2")]
            single = self.json("test", *self.files_of(groups), "--resamples", "5000")
            del single["files"]
            with self.subTest(column=column):
                self.assertEqual({k: r[k] for k in single}, single)
                self.assertEqual(r["sizes"], [59, 71, 48])

    def test_refused(self):
        y = self.files.sample("y.txt", [1, 2])
        empty = self.files.write("empty.txt", "# nothing\n")
        two = self.files.write("two.csv", "g,a\nA,1\nB,2\nA,3\n")
        usage = r"\nquorvane: try 'quorvane --help' for more information$"
        cases = [
            (["test", y, empty, y], r"^quorvane: .*empty.txt: empty sample: no numbers$"),
            (["test", y, "-", "-"], r"^quorvane: only one of the samples can come from standard input" + usage),
            (["test", y, y, y, "--omnibus", "only"], r"^quorvane: --omnibus applies only with --table FILE" + usage),
            (["test", "--table", two, "--group", "g", "--omnibus", "always"],
             r"^quorvane: invalid argument 'always' for '--omnibus': expected first, only or none" + usage),
            (["test", "--table", two, "--group", "g", "--omnibus", "only"],
             r"^quorvane: .*two.csv: --omnibus only needs three or more groups"),
            (["test", y, self.files.sample("z.txt", [3]), y, "--method", "exact", "--max-memory", "1"],
             r"^quorvane: "),
        ]
        for args, message in cases:
            with self.subTest(args=args[1:]):
                self.refused(args, message)
        # Two groups keep the table of two groups.
        self.assertNotIn("test", self.json("test", "--table", two, "--group", "g")[0])


class FailedRows(CliTestCase):
    """A table one of whose tests no method answers: that row carries its
    status, the others their answers, and an adjustment over the family is
    NaN in every row."""

    def table(self):
        rng = random.Random(11)
        small = [rng.random() for _ in range(11)]
        big = [rng.random() for _ in range(202)]
        rows = ["g,small,big"]
        for i in range(202):
            rows.append("%s,%s,%r" % ("AB"[i % 2], repr(small[i]) if i < 11 else "NA", big[i]))
        return self.files.write("t.csv", "\n".join(rows) + "\n"), small

    def test_a_failed_test_is_a_row_with_its_status(self):
        # Forced exact: the test of 101 against 101 values plans far more
        # than 1 MiB, the one of 6 against 5 a few KiB.
        path, small = self.table()
        single = self.pair(small[0::2], small[1::2])
        for adjust in ([], ["--adjust", "holm"]):
            args = ["test", "--table", path, "--group", "g", "--method", "exact", "--max-memory", "1M", *adjust]
            with self.subTest(adjust=adjust):
                child = run(*args, "--json")
                self.assertEqual(child.returncode, 1, child.stderr)
                self.assertEqual(child.stderr,
                                 "quorvane: big, A against B: the exact computation for sizes 101 and 101 needs "
                                 "more than 1 MiB of memory; raise --max-memory or use --method asymptotic\n"
                                 "quorvane: 1 of 2 tests gave no result; their rows have method none and the "
                                 "status\n")
                answered, failed = strict_json(child.stdout)
                self.assertEqual({k: answered[k] for k in single}, single)
                self.assertEqual((failed["column"], failed["m"], failed["n"], failed["method"], failed["status"],
                                  failed["pvalue"]), ("big", 101, 101, "none", "budget", "NaN"))
                # What the data give is shown all the same.
                big = [float(r.split(",")[2]) for r in open(path).read().splitlines()[1:]]
                self.assertEqual(failed["distinct"], len(set(big)))
                self.assertAlmostEqual(failed["statistic"], float(tied_statistic(big[0::2], big[1::2])), places=13)
                if adjust:
                    self.assertEqual([answered["pvalue_adjusted"], failed["pvalue_adjusted"]], ["NaN", "NaN"])
                text = run(*args)
                self.assertEqual(text.returncode, 1, text.stderr)
                lines = text.stdout.splitlines()
                self.assertEqual(len(lines), 4 if adjust else 3, text.stdout)
                self.assertRegex(lines[2], r"^big +A +B +101 +101 .* none +- +budget")
                if adjust:
                    self.assertEqual(lines[3], "note: pvalue_adjusted is nan in every row: 1 of 2 tests have a "
                                               "p-value, and an adjustment needs the whole family")
                    listed = list(csv.DictReader(io.StringIO(run(*args, "--csv").stdout)))
                    self.assertEqual([r["pvalue_adjusted"] for r in listed], ["nan", "nan"])
                    self.assertEqual([r["status"] for r in listed], ["ok", "budget"])


class Methods(CliTestCase):
    def test_auto_falls_back_under_a_small_budget(self):
        out = self.json("pvalue", "60", "61", "0.3", "1", "--max-memory", "1M")
        self.assertEqual((out["method"], out["fallback"], out["status"]), ("asymptotic", "budget", "ok"))
        self.assertEqual([r["pvalue"] for r in out["results"]],
                         Library.sized("CvMTestPValAsymp", 60, 61, [0.3, 1.0]))
        child = self.ok("pvalue", "60", "61", "0.3", "--max-memory=1M")
        self.assertIn("method: asymptotic\nfallback: budget (the exact computation needs more than 1 MiB of "
                      "memory)\n", child.stdout)
        self.assertEqual(child.stderr, "quorvane: the exact computation needs more than 1 MiB of memory; "
                                       "using the asymptotic method\n")

    def test_a_fallback_reads_alike_in_every_command(self):
        # One text per reason, with the limit where it is one, whichever
        # command fell back: the fallback field's words and the note.
        rng = random.Random(12)
        cases = [("budget", 60, 61, ["--max-memory", "1M"], "the exact computation needs more than 1 MiB of memory"),
                 ("out_of_range", 30000, 30000, [], "the sizes are beyond the range of the exact computation")]
        for word, m, n, options, words in cases:
            files = (self.files.sample("x.txt", [rng.random() for _ in range(m)]),
                     self.files.sample("y.txt", [rng.random() for _ in range(n)]))
            for command in (["test", *files], ["pvalue", str(m), str(n), "0.3"], ["critical", str(m), str(n)]):
                with self.subTest(word, command=command[0]):
                    child = self.ok(*command, *options)
                    self.assertIn("\nfallback: %s (%s)\n" % (word, words), child.stdout)
                    self.assertEqual(child.stderr, "quorvane: %s; using the asymptotic method\n" % words)

    def test_tied_samples_fall_back_to_the_permutation_test(self):
        rng = random.Random(5)
        x = [rng.randint(0, 40) for _ in range(80)]
        y = [rng.randint(5, 45) for _ in range(82)]
        # The samples take about 4 KiB of the budget; the tabulation needs far more than the rest.
        out = self.pair(x, y, "--max-memory", "64K", "--resamples", "2000")
        self.assertEqual((out["method"], out["fallback"], out["resamples"]), ("permutation", "budget", 2000))
        self.assertEqual(out["distinct"], len(set(x + y)))

    def test_asymptotic_answers_on_ties_note_the_tie_free_limit(self):
        note = ": the limit is that of samples without ties (the exact and permutation methods count them)"
        tied, free = ([1, 2, 2, 3, 5], [2, 3, 3, 4, 6, 7]), ([1.5, 2, 3.5], [2.5, 4, 6, 7])
        for name, (x, y), want in [("tied", tied, "note: the asymptotic p-value ignores the repeated values" + note),
                                   ("tie-free", free, None)]:
            with self.subTest(name):
                files = self.files.sample("x.txt", x), self.files.sample("y.txt", y)
                lines = self.ok("test", *files, "--method", "asymptotic").stdout.splitlines()
                self.assertEqual(lines[-1].startswith("note: "), want is not None, lines)
                if want is not None:
                    self.assertEqual(lines[-1], want)
                # JSON and CSV have no notes; the distinct field tells the ties.
                out = self.pair(x, y, "--method", "asymptotic")
                self.assertEqual((out["method"], out["distinct"]), ("asymptotic", len(set(x + y))))
                self.assertNotIn("note", out)
        # A table: the count of asymptotic answers on tied samples; the
        # exact answers of the same table have no note.
        path = self.files.write("t.csv", "g,tied,free\n" + "".join(
            "%s,%s,%s\n" % (g, a, b) for g, a, b in zip("AAAAABBBBB", [1, 2, 2, 3, 5, 2, 3, 3, 4, 6],
                                                       [1.5, 2, 3.5, 8, 9, 2.5, 4, 6, 7, 10])))
        lines = self.ok("test", "--table", path, "--group", "g", "--method", "asymptotic").stdout.splitlines()
        self.assertEqual(lines[-1], "note: 1 asymptotic p-value ignores the repeated values of its samples" + note)
        self.assertEqual(len(lines), 4, lines)
        self.assertFalse(any(line.startswith("note:") for line in self.ok("test", "--table", path, "--group", "g")
                             .stdout.splitlines()))

    def test_exact_stops_at_the_budget(self):
        self.refused(["pvalue", "60", "61", "0.3", "--method", "exact", "--max-memory", "1M"],
                     r"^quorvane: the exact computation for sizes 60 and 61 needs more than 1 MiB of memory; "
                     r"raise --max-memory or use --method asymptotic$")

    def test_every_command_names_its_method(self):
        x = self.files.write("x.txt", "1 2 3.5 7\n")
        y = self.files.write("y.txt", "3 4 5 6 8\n")
        commands = [["test", x, y], ["pvalue", "4", "5", "0.4"], ["critical", "4", "5"]]
        for method, expected, which in [("auto", "exact", 3), ("exact", "exact", 3),
                                        ("asymptotic", "asymptotic", 3), ("permutation", "permutation", 1)]:
            for args in commands[:which]:
                with self.subTest(method=method, command=args[0]):
                    self.assertEqual(self.json(*args, "--method", method)["method"], expected)
                    self.assertIn("method: %s\n" % expected, self.ok(*args, "--method=" + method).stdout)

    def test_asymptotic_values_are_the_library_s(self):
        crit = self.json("critical", "60", "61", "--alpha", "0.1,0.05,0.001", "--max-memory", "1K")
        self.assertEqual((crit["method"], crit["fallback"]), ("asymptotic", "budget"))
        expected = Library.sized("CvMTestCritValAsymp", 60, 61, [0.1, 0.05, 0.001])
        self.assertEqual([r["critical_value"] for r in crit["results"]], expected)
        self.assertEqual([r["probability"] for r in crit["results"]],
                         Library.sized("CvMTestPValAsymp", 60, 61, expected))

    def test_sizes_beyond_the_exact_range(self):
        out = self.json("pvalue", "1000000", "1000000", "0.5")
        self.assertEqual((out["method"], out["fallback"]), ("asymptotic", "out_of_range"))
        self.refused(["pvalue", "1000000", "1000000", "0.5", "--method=exact"],
                     r"^quorvane: sizes 1000000 and 1000000 are beyond the range of the exact computation")

    def test_budget_suffixes(self):
        # 30 and 31 need about 15 MiB: a limit of 16M must suffice, 16K must not.
        for budget, method in [("16M", "exact"), ("16MiB", "exact"), ("16mb", "exact"), ("16777216", "exact"),
                               ("0", "exact"), ("1G", "exact"), ("16K", "asymptotic"), ("16384", "asymptotic")]:
            with self.subTest(budget=budget):
                self.assertEqual(self.json("pvalue", "30", "31", "0.3", "--max-memory", budget)["method"], method)

    def test_time_limit(self):
        # A tabulation of many seconds (and gigabytes) against a limit of a
        # tenth of one.
        out = self.json("pvalue", "200", "201", "0.5", "--max-time", "0.1", "--max-memory", "0")
        self.assertEqual((out["method"], out["fallback"]), ("asymptotic", "time_limit"))
        self.refused(["pvalue", "200", "201", "0.5", "--max-time", "0.1", "--max-memory", "0", "--method", "exact"],
                     r"^quorvane: the exact computation for sizes 200 and 201 would take more than 0.1 s; "
                     r"raise --max-time or use --method asymptotic$")

    def test_thread_counts_give_one_answer(self):
        answers = [self.json("pvalue", "25", "26", "0.1", "0.3", "0.9", "--threads", t) for t in ("1", "3", "0")]
        self.assertEqual(answers[1:], answers[:1] * 2)


class JsonValues(CliTestCase):
    def test_infinities_are_strings_a_reader_tells_apart(self):
        out = self.json("pvalue", "3", "3", "-inf", "inf", "0.5")
        self.assertEqual([r["statistic"] for r in out["results"]], ["-Infinity", "Infinity", 0.5])
        self.assertEqual([r["pvalue"] for r in out["results"]][:2], [1, 0])
        crit = self.json("critical", "2", "3", "--alpha", "0.01")
        self.assertEqual((crit["results"][0]["critical_value"], crit["results"][0]["probability"]), ("Infinity", 0))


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
        self.assertEqual(out["results"][0]["critical_value"], "Infinity")  # no level that small is reached


class Errors(CliTestCase):
    """Every error: exit status 2, nothing on standard output, a message that
    starts with the program's name and names the place and the reason."""

    def test_bad_command_lines(self):
        y = self.files.write("y.txt", "3 4 5\n")
        missing = os.path.join(self.files.dir.name, "missing.txt")
        usage = r"\nquorvane: try 'quorvane --help' for more information$"
        cases = [
            ([], r"^quorvane: missing command" + usage),
            (["frobnicate"], r"^quorvane: unknown command 'frobnicate'" + usage),
            (["--json"], r"^quorvane: unrecognized option '--json'" + usage),
            (["test", y], r"^quorvane: missing operand for 'test': quorvane test X Y" + usage),
            (["test", "-", y, "-"], r"^quorvane: only one of the samples can come from standard input" + usage),
            (["test", "-", "-"], r"^quorvane: only one of the two samples can come from standard input" + usage),
            (["test", missing, y], r"^quorvane: %s: No such file or directory$" % re.escape(missing)),
            (["test", self.files.dir.name, y], r"^quorvane: %s: Is a directory$" % re.escape(self.files.dir.name)),
            (["pvalue", "0", "3", "0.1"], r"^quorvane: M out of the supported range: '0'"),
            (["pvalue", "3", "-1", "0.1"], r"^quorvane: N out of the supported range: '-1'"),
            (["pvalue", "3", "2147483648", "0.1"], r"^quorvane: N out of the supported range: '2147483648'"),
            (["pvalue", "2147483647", "1", "0.1"], r"^quorvane: sizes out of the supported range: 2147483647 and 1"),
            (["pvalue", "3.5", "3", "0.1"], r"^quorvane: M: not an integer: '3.5'$"),
            (["pvalue", "x", "3", "0.1"], r"^quorvane: M: not an integer: 'x'$"),
            (["pvalue", "3", "3"], r"^quorvane: missing operand for 'pvalue': quorvane pvalue M N T\.\.\." + usage),
            (["pvalue", "3", "3", "nan"], r"^quorvane: statistic value: not a number \(NaN\): 'nan'$"),
            (["pvalue", "3", "3", "0.1", "abc"], r"^quorvane: statistic value: not a number: 'abc'$"),
            (["pvalue", "3", "3", "1e400"], r"^quorvane: statistic value: out of the double range: '1e400'$"),
            (["critical", "3", "3", "--alpha", "0.1,1.5"], r"^quorvane: --alpha: level outside 0 to 1: '1.5'$"),
            (["critical", "3", "3", "--alpha", "-0.1"], r"^quorvane: --alpha: level outside 0 to 1: '-0.1'$"),
            (["critical", "3", "3", "--alpha", "0.1,,0.2"], r"^quorvane: --alpha: empty level in '0.1,,0.2'$"),
            (["critical", "3", "3", "--alpha", "nan"], r"^quorvane: --alpha: not a number \(NaN\): 'nan'$"),
            (["critical", "3", "3", "--alpha", "1e999"], r"^quorvane: --alpha: out of the double range: '1e999'$"),
            (["critical", "3", "3", "--alpha"], r"^quorvane: option '--alpha' requires an argument" + usage),
            (["pvalue", "3", "3", "0.1", "--alpha", "0.1"], r"^quorvane: unrecognized option '--alpha'" + usage),
            (["pvalue", "3", "3", "0.1", "--method", "fast"],
             r"^quorvane: invalid argument 'fast' for '--method': expected auto, exact or asymptotic" + usage),
            (["test", y, y, "--method", "fast"],
             r"^quorvane: invalid argument 'fast' for '--method': expected auto, exact, permutation or asymptotic"),
            (["pvalue", "3", "3", "0.1", "--method", "permutation"],
             r"^quorvane: --method permutation needs the samples themselves: use 'quorvane test'" + usage),
            (["pvalue", "3", "3", "0.1", "--max-memory", "lots"],
             r"^quorvane: invalid argument 'lots' for '--max-memory': expected a byte count such as 1073741824, "
             r"512M, 1.5GiB or 64 MB, 0 for no limit" + usage),
            (["pvalue", "3", "3", "0.1", "--max-memory", "99999999999T"],
             r"is too large: at most 9223372036854775807 bytes" + usage),
            (["pvalue", "3", "3", "0.1", "--max-time", "-1"], r"^quorvane: invalid argument '-1' for '--max-time'"),
            (["pvalue", "3", "3", "0.1", "--max-time", "inf"], r"^quorvane: invalid argument 'inf' for '--max-time'"),
            (["pvalue", "3", "3", "0.1", "--threads", "-2"], r"^quorvane: invalid argument '-2' for '--threads'"),
            (["test", y, y, "--resamples", "0"], r"^quorvane: invalid argument '0' for '--resamples'"),
            (["test", y, y, "--seed", "1.5"], r"^quorvane: invalid argument '1.5' for '--seed'"),
            (["test", y, y, "--seed", "2147483648"], r"^quorvane: invalid argument '2147483648' for '--seed'"),
            (["pvalue", "3", "3", "0.1", "--json=yes"], r"^quorvane: option '--json' doesn't allow an argument"),
            (["pvalue", "3", "3", "0.1", "--m", "exact"], r"^quorvane: option '--m' is ambiguous"),
            (["pvalue", "3", "3", "0.1", "-x"], r"^quorvane: invalid option -- 'x'" + usage),
            (["test", "--table", y], r"^quorvane: --table needs --group COLUMN" + usage),
            (["test", "--table", y, "--group", "g", y], r"^quorvane: extra operand '.*y.txt' for 'test --table'"),
            # Operands are named whole, however long.
            (["plot", y, y, os.path.join(self.files.dir.name, "a" * 60 + ".txt"), "-o", "p.svg"],
             r"^quorvane: extra operand '%s' for 'plot'" % re.escape(os.path.join(self.files.dir.name,
                                                                                   "a" * 60 + ".txt")) + usage),
            (["test", y, y, "--group", "g"], r"^quorvane: --group applies only with --table FILE" + usage),
            (["test", y, y, "--csv", "--json"], r"^quorvane: --json and --csv exclude each other" + usage),
            (["test", y, y, y, "--csv", "--json"], r"^quorvane: --json and --csv exclude each other" + usage),
            (["test", "--table", y, "--group", "g", "--csv", "--json"],
             r"^quorvane: --json and --csv exclude each other" + usage),
            (["test", "--table", y, "--group", "g", "--missing", "drop"],
             r"^quorvane: invalid argument 'drop' for '--missing': expected omit or error" + usage),
            (["test", "--table", y, "--group", "g", "--adjust", "bonferroni"],
             r"^quorvane: invalid argument 'bonferroni' for '--adjust': expected holm or bh" + usage),
            (["test", "--table", y, "--group", "g", "--delimiter", "ab"],
             r"^quorvane: invalid argument 'ab' for '--delimiter'"),
            (["test", "--table", missing, "--group", "g"], r"^quorvane: %s: No such file or directory$"
             % re.escape(missing)),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.refused(args, message)

    @unittest.skipIf(SANITIZED, "an address-space limit defeats the sanitizer")
    def test_memory_exhausted(self):
        # 600 MiB of address space for a tabulation of several GiB without a
        # budget (two values: the full tabulation; one value alone would take
        # the one-statistic path, which fits): the exact computation runs out
        # of memory.
        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (600 << 20, 600 << 20))

        for method in ("auto", "exact"):
            with self.subTest(method=method):
                child = subprocess.run([CLI, "pvalue", "100", "102", "0.3", "0.35", "--max-memory", "0", "--method",
                                        method, "--threads", "1"],
                                       capture_output=True, text=True, timeout=240, env=child_env(),
                                       preexec_fn=limit)
                self.assertEqual((child.returncode, child.stdout), (2, ""))
                self.assertEqual(child.stderr,
                                 "quorvane: memory ran out during the exact computation for sizes 100 and 102: the "
                                 "system refused memory that it needed, and with --max-memory 0 nothing checks the "
                                 "need before it starts; give a --max-memory within the memory available (--method "
                                 "auto then falls back, --method exact stops at once)\n")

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
                self.assertEqual(strict_json(self.ok(*args).stdout), expected)
        self.assertEqual([r["pvalue"] for r in expected["results"]], [1, 0.2])

    def test_help_and_version(self):
        for args, usage in [(["--help"], "Usage: quorvane [OPTIONS] [SUBCOMMAND]"),
                            (["-h"], "Usage: quorvane [OPTIONS] [SUBCOMMAND]"),
                            (["help"], "Usage: quorvane [OPTIONS] [SUBCOMMAND]"),
                            (["test", "--help"], "Usage: quorvane test [OPTIONS]"),
                            (["pvalue", "-h"], "Usage: quorvane pvalue [OPTIONS]"),
                            (["critical", "--help"], "Usage: quorvane critical [OPTIONS]")]:
            with self.subTest(args=args):
                child = self.ok(*args)
                self.assertIn(usage, child.stdout.splitlines()[1])
                self.assertEqual(child.stderr, "")
        # The help says how JSON holds the numbers it has no form for.
        self.assertIn('"Infinity", "-Infinity" and "NaN"', self.ok("--help").stdout)
        for args in (["--version"], ["test", "--version"]):
            self.assertEqual(self.ok(*args).stdout.splitlines()[0], "quorvane (Quorvane) " + project_version())

    def test_printed_numbers_read_back_exactly(self):
        t = [0.1, 1 / 3, 0.7432539682539682, 2.5e-3, 1e-300, 123456.789]
        out = self.json("pvalue", "5", "7", *[repr(v) for v in t])
        self.assertEqual([r["statistic"] for r in out["results"]], t)
        self.assertEqual([r["pvalue"] for r in out["results"]], Library.sized("CvMTestPVal", 5, 7, t))
        text = self.ok("pvalue", "5", "7", *[repr(v) for v in t]).stdout.splitlines()[4:]
        self.assertEqual([float(line.split()[1]) for line in text], [r["pvalue"] for r in out["results"]])


class Vocabulary(CliTestCase):
    """One set of field names and words in text, JSON and CSV."""

    def test_fields_alike_in_every_format(self):
        # Column a: exact; column b with repeated values beyond a small
        # budget: the permutation test, as fallback.
        rng = random.Random(4)
        lines = ["g,a,b"] + ["%s,%s,%d" % ("AB"[i % 2], repr(rng.random()) if i < 8 else "NA", rng.randint(0, 40))
                             for i in range(160)]
        path = self.files.write("t.csv", "\n".join(lines) + "\n")
        args = ["test", "--table", path, "--group", "g", "--max-memory", "64K", "--resamples", "999",
                "--adjust", "bh"]
        rows = strict_json(self.ok(*args, "--json").stdout)
        keys = ["column", "group_x", "group_y", "m", "n", "distinct", "statistic", "pvalue", "pvalue_bound",
                "standard_error", "resamples", "method", "fallback", "status", "pvalue_adjusted",
                "pvalue_adjusted_bound", "adjustment"]
        self.assertEqual([list(r) for r in rows], [keys, keys])
        exact, perm = rows
        self.assertEqual([exact[k] for k in ("method", "fallback", "status", "standard_error", "resamples")],
                         ["exact", None, "ok", None, None])
        self.assertEqual([perm[k] for k in ("method", "fallback", "status", "resamples")],
                         ["permutation", "budget", "ok", 999])
        self.assertGreater(perm["standard_error"], 0)
        listed = list(csv.reader(io.StringIO(self.ok(*args, "--csv").stdout)))
        self.assertEqual(listed[0], keys)
        self.assertEqual([r[keys.index("fallback")] for r in listed[1:]], ["", "budget"])
        text = self.ok(*args).stdout.splitlines()
        self.assertEqual(text[0].split(), keys)
        self.assertEqual(text[1].split()[keys.index("fallback")], "-")
        self.assertEqual(text[2].split()[keys.index("fallback")], "budget")

    def test_csv_of_pvalue_and_critical_is_their_json(self):
        # One CSV line per value: the sizes, the JSON's fields of the value
        # (numbers reading back exactly), then method, fallback and status.
        cases = [(["pvalue", "5", "6", "0.3", "0.5", "2"], ["statistic", "pvalue"]),
                 (["pvalue", "60", "61", "0.3", "1", "--max-memory", "1M"], ["statistic", "pvalue"]),
                 (["critical", "7", "9", "--alpha", "0.2,0.05"], ["alpha", "critical_value", "probability"]),
                 (["critical", "60", "61", "--max-memory", "1M"], ["alpha", "critical_value", "probability"])]
        for args, fields in cases:
            with self.subTest(args=args):
                want = self.json(*args)
                child = self.ok(*args, "--csv")
                listed = list(csv.reader(io.StringIO(child.stdout)))
                self.assertEqual(listed[0], ["m", "n"] + fields + ["method", "fallback", "status"])
                self.assertEqual(len(listed), 1 + len(want["results"]))
                for line, result in zip(listed[1:], want["results"]):
                    self.assertEqual([int(line[0]), int(line[1])], [want["m"], want["n"]])
                    self.assertEqual([float(v) for v in line[2:2 + len(fields)]], [result[f] for f in fields])
                    self.assertEqual(line[2 + len(fields):], [want["method"], want["fallback"] or "", want["status"]])
                self.refused([*args, "--csv", "--json"], r"--json and --csv exclude each other")

    def test_pvalue_at_the_permutation_floor_is_a_bound(self):
        # Samples that do not overlap: no relabelling of 99999 reaches the
        # observed statistic, so the p-value is the floor 1/100000.
        x = self.files.sample("x.txt", [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12])
        y = self.files.sample("y.txt", [21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32])
        args = ["test", x, y, "--method", "permutation", "--resamples", "99999"]
        out = self.json(*args)
        self.assertEqual((out["pvalue"], out["pvalue_bound"]), (1e-05, "upper"))
        self.assertIn("\npvalue: < 1e-05\npvalue_bound: upper\n", self.ok(*args).stdout)
        # Above the floor there is no bound.
        more = self.json("test", x, y, "--method", "permutation", "--resamples", "99999", "--seed", "1")
        self.assertEqual(more["pvalue_bound"], None if more["pvalue"] > 1e-05 else "upper")
        overlap = self.pair([1, 2, 3, 4], [2, 3, 4, 5], "--method", "permutation", "--resamples", "999")
        self.assertEqual(overlap["pvalue_bound"], None)
        table = self.files.write("t.csv", "g,v\n" + "".join("A,%d\nB,%d\n" % (i, 20 + i) for i in range(12)))
        rows = list(csv.DictReader(io.StringIO(self.ok("test", "--table", table, "--group", "g", "--csv",
                                                       "--method", "permutation", "--resamples", "99999").stdout)))
        self.assertEqual([(r["pvalue"], r["pvalue_bound"]) for r in rows], [("1e-05", "upper")])
        text = self.ok("test", "--table", table, "--group", "g", "--method", "permutation", "--resamples",
                       "99999").stdout
        self.assertIn("  < 1e-05  upper  ", text)

    def test_adjusted_pvalues_from_bounds_are_bounds(self):
        # Columns whose groups lie apart (p at the floor 1/1000, a bound)
        # beside columns that overlap. An adjusted value is a bound when
        # putting the bounded p-values anywhere below their floor changes
        # it; by the definitions in exact rationals.
        def adjusted(p, how):
            k, order = len(p), sorted(range(len(p)), key=lambda i: p[i])
            out, running = [None] * k, Fraction(0) if how == "holm" else Fraction(1)
            for rank in (range(k) if how == "holm" else reversed(range(k))):
                i = order[rank]
                if how == "holm":
                    running = max(running, min(Fraction(1), (k - rank) * p[i]))
                else:
                    running = min(running, min(Fraction(1), k * p[i] / (rank + 1)))
                out[i] = running
            return out

        rng = random.Random(11)
        shifts = [20, 20, 1.2, 0.9, 0.5, 0.0]
        columns = [[(g, rng.gauss(shift if g == "B" else 0, 1)) for g in "AB" for _ in range(9)] for shift in shifts]
        lines = ["g," + ",".join("c%d" % i for i in range(len(shifts)))]
        lines += ["%s,%s" % (columns[0][r][0], ",".join(repr(c[r][1]) for c in columns)) for r in range(18)]
        path = self.files.write("t.csv", "\n".join(lines) + "\n")
        marks = set()
        for how in ("holm", "bh"):
            args = ["test", "--table", path, "--group", "g", "--method", "permutation", "--resamples", "999",
                    "--adjust", how]
            rows = strict_json(self.ok(*args, "--json").stdout)
            p = [Fraction(r["pvalue"]) for r in rows]
            floored = [r["pvalue_bound"] == "upper" for r in rows]
            self.assertEqual(floored, [v == Fraction(1, 1000) for v in [Fraction(r["pvalue"]).limit_denominator(1000)
                                                                        for r in rows]])
            computed = adjusted(p, how)
            for got, want in zip([r["pvalue_adjusted"] for r in rows], computed):
                self.assertTrue(math.isclose(got, want, rel_tol=1e-15), (got, want))
            moved = [False] * len(rows)
            for trial in range(40):
                below = [Fraction(1, 10 ** 9) if trial == 0 else Fraction(rng.randint(1, 999), 999 * 1000)
                         for _ in rows]
                lowered = adjusted([b if f else v for v, f, b in zip(p, floored, below)], how)
                moved = [m or a != c for m, a, c in zip(moved, lowered, computed)]
            want = ["upper" if m else None for m in moved]
            with self.subTest(adjust=how):
                self.assertEqual([r["pvalue_adjusted_bound"] for r in rows], want)
                marks.update(want)
                listed = list(csv.DictReader(io.StringIO(self.ok(*args, "--csv").stdout)))
                self.assertEqual([r["pvalue_adjusted_bound"] or None for r in listed], want)
                text = self.ok(*args).stdout.splitlines()
                header = text[0].split()
                cells = [re.sub(r"< ", "<", line).split() for line in text[1:1 + len(rows)]]
                self.assertEqual([c[header.index("pvalue_adjusted")].startswith("<") for c in cells],
                                 [m is not None for m in want])
                self.assertEqual([c[header.index("pvalue_adjusted_bound")] for c in cells],
                                 [m or "-" for m in want])
        # The table shows both kinds.
        self.assertEqual(marks, {"upper", None})

    def test_resamples_of_a_permutation_test_cut_short_by_the_time_limit(self):
        # Far more resamples than a tenth of a second allows: the answer is
        # that of the first R' resamples, and the output says R', the count
        # that gives the same answer without a limit.
        rng = random.Random(6)
        values = [rng.randint(0, 30) for _ in range(120)]
        x, y = values[:60], values[60:]
        cut = self.pair(x, y, "--method", "permutation", "--resamples", "2000000000", "--max-time", "0.1")
        self.assertEqual((cut["method"], cut["status"]), ("permutation", "ok"))
        self.assertLess(cut["resamples"], 2000000000)
        again = self.pair(x, y, "--method", "permutation", "--resamples", str(cut["resamples"]))
        self.assertEqual((again["pvalue"], again["standard_error"]), (cut["pvalue"], cut["standard_error"]))

    def test_a_forced_permutation_test_cut_short_names_no_exact_method(self):
        rng = random.Random(6)
        values = [rng.randint(0, 30) for _ in range(120)]
        x, y = self.files.sample("x.txt", values[:60]), self.files.sample("y.txt", values[60:])
        limits = ["--resamples", "2000000000", "--max-time", "0.1"]
        child = self.ok("test", x, y, "--json", "--method", "permutation", *limits)
        out = strict_json(child.stdout)
        self.assertEqual((out["method"], out["fallback"], out["status"]), ("permutation", None, "ok"))
        self.assertEqual(child.stderr, "quorvane: the permutation test reached --max-time 0.1 s after %d of "
                                       "2000000000 resamples; its p-value and standard error are those of the %d\n"
                         % (out["resamples"], out["resamples"]))
        text = self.ok("test", x, y, "--method", "permutation", *limits).stdout
        self.assertNotIn("fallback", text)
        # Under auto with a budget the tabulation cannot fit, the exact
        # method is not said to be too slow: the planner refused it first.
        child = self.ok("test", x, y, "--json", "--max-memory", "64K", *limits)
        out = strict_json(child.stdout)
        self.assertEqual((out["method"], out["fallback"]), ("permutation", "budget"))
        self.assertNotIn("would take more than", child.stderr)
        self.assertTrue(child.stderr.startswith("quorvane: the exact computation needs more than 64 KiB of memory; "
                                                "using the permutation method\n"), child.stderr)
        text = self.ok("test", x, y, "--max-memory", "64K", *limits).stdout
        self.assertIn("\nfallback: budget (the exact computation needs more than 64 KiB of memory)\n", text)
        table = self.files.write("t.csv", "g,v\n" + "".join("%s,%d\n" % ("AB"[i >= 60], v)
                                                            for i, v in enumerate(values)))
        row, = strict_json(self.ok("test", "--table", table, "--group", "g", "--json", "--max-memory", "64K",
                                   *limits).stdout)
        self.assertEqual((row["method"], row["fallback"]), ("permutation", "budget"))
        child = self.ok("test", "--table", table, "--group", "g", "--json", "--method", "permutation", *limits)
        row, = strict_json(child.stdout)
        self.assertEqual((row["method"], row["fallback"], row["status"]), ("permutation", None, "ok"))
        self.assertEqual(child.stderr, "quorvane: 1 permutation test reached --max-time 0.1 s before all 2000000000 "
                                       "resamples; the resamples field says how many each counted\n")

    def test_an_exact_method_out_of_time_is_named_so(self):
        # Five levels at 4000 a sample fit the default budget and take the
        # exact method far longer than a millisecond: the time limit stopped
        # it, and then cut the permutation fallback short.
        rng = random.Random(7)
        x = self.files.sample("x.txt", [rng.randint(1, 5) for _ in range(4000)])
        y = self.files.sample("y.txt", [rng.randint(1, 5) for _ in range(4001)])
        child = self.ok("test", x, y, "--json", "--max-time", "0.001", "--resamples", "2000000000")
        out = strict_json(child.stdout)
        self.assertEqual((out["method"], out["fallback"]), ("permutation", "time_limit"))
        self.assertLess(out["resamples"], 2000000000)
        self.assertTrue(child.stderr.startswith("quorvane: the exact computation would take more than 0.001 s; "
                                                "using the permutation method\n"), child.stderr)

    def test_names_with_line_ends_and_control_bytes_are_escaped_in_text(self):
        path = self.files.write("t.csv", 'g,"a\tb"\n"x\ny",1\nB\x1b,2\n"x\ny",3\n')
        text = self.ok("test", "--table", path, "--group", "g").stdout
        lines = text.splitlines()
        self.assertEqual(len(lines), 2)
        self.assertEqual(lines[1].split()[:3], ["a\\tb", "x\\ny", "B\\x1b"])
        rows = self.json("test", "--table", path, "--group", "g")
        self.assertEqual([(r["column"], r["group_x"], r["group_y"]) for r in rows], [("a\tb", "x\ny", "B\x1b")])

    def test_lists_of_names_holding_commas_and_quotes_print_apart(self):
        # The groups field of text and CSV reads back, as a CSV record, as
        # the row's groups that JSON lists, so "a,b" against "c" and "a"
        # against "b,c" differ.
        names = ["a,b", "c", "a", "b,c", 'q"uote', '"']
        table = "g,v\n" + "".join('"%s",%d\n' % (n.replace('"', '""'), i) for i in range(2) for n in names)
        path = self.files.write("t.csv", table)
        options = ["test", "--table", path, "--group", "g", "--omnibus", "first"]
        want = [r["groups"] for r in self.json(*options)]
        self.assertEqual(len(want), 1 + len(names) * (len(names) - 1) // 2)
        self.assertEqual(len({tuple(g) for g in want}), len(want))
        lines = self.ok(*options).stdout.splitlines()
        field = lines[0].split().index("groups")
        shown = [line.split()[field] for line in lines[1:]]
        self.assertEqual([next(csv.reader([f])) for f in shown], want)
        cells = [r["groups"] for r in csv.DictReader(io.StringIO(self.ok(*options, "--csv").stdout))]
        self.assertEqual([next(csv.reader([c])) for c in cells], want)

    def test_names_that_are_no_utf8_print_distinctly_and_losslessly(self):
        # Each group name as bytes; in every format a name that is not
        # well-formed UTF-8, or holds a backslash, shows its backslashes
        # doubled and its stray bytes as \xNN, so the bytes read back.
        names = [b"\xff", b"\xfe", b"\xef\xbf\xbd", b"\\xff", b"a\xc3", b"\xed\xa0\x80", b"\xc0\x80",
                 b"caf\xc3\xa9", b"\xf4\x90\x80\x80"]

        def decode(shown):
            if "\\" not in shown:
                return shown.encode("utf-8")
            out, k = b"", 0
            while k < len(shown):
                if shown[k] == "\\" and shown[k + 1] == "\\":
                    out, k = out + b"\\", k + 2
                elif shown[k] == "\\" and shown[k + 1] == "x":
                    out, k = out + bytes([int(shown[k + 2:k + 4], 16)]), k + 4
                else:
                    out, k = out + shown[k].encode("utf-8"), k + 1
            return out

        path = os.path.join(self.files.dir.name, "t.csv")
        with open(path, "wb") as f:
            f.write(b"g,v\n" + b"".join(b"%s,%d\n" % (name, i) for i in range(2) for name in names))
        pairs = list(itertools.combinations(names, 2))
        pairwise = ["--group", "g", "--omnibus", "none"]
        rows = self.json("test", "--table", path, *pairwise)
        self.assertEqual([(decode(r["group_x"]), decode(r["group_y"])) for r in rows], pairs)
        listed = list(csv.DictReader(io.StringIO(self.ok("test", "--table", path, *pairwise, "--csv").stdout)))
        self.assertEqual([(decode(r["group_x"]), decode(r["group_y"])) for r in listed], pairs)
        text = self.ok("test", "--table", path, *pairwise).stdout.splitlines()[1:]
        self.assertEqual([tuple(decode(cell) for cell in line.split()[1:3]) for line in text], pairs)
        self.assertEqual(len({r["group_x"] for r in rows} | {r["group_y"] for r in rows}), len(names))


class InputChecks(CliTestCase):
    def test_commas_that_cannot_all_be_separators(self):
        y = self.files.write("y.txt", "3 4 5\n")
        cases = [  # text, message after "FILE"
            ("1,5 2,5 3,5 4,5\n", r":1: commas and spaces both separate numbers on this line .*--table"),
            ("1 2,5\n", r":1: commas and spaces both separate numbers on this line"),
            ("1,000\n2,000\n3,000,\n", r":1: commas inside a line of a file of several lines .*--table"),
            ("1,2,\n3\n4\n", r":1: commas inside a line of a file of several lines"),
        ]
        for text, message in cases:
            with self.subTest(text=text):
                x = self.files.write("x.txt", text)
                self.refused(["test", x, y], "^quorvane: " + re.escape(x) + message)
        # Lists that are read: one separator throughout, or a list wrapped
        # with a comma at the end of every line but the last.
        for text, values in [("1, 2, 3\n", [1, 2, 3]), ("1,2,\n3,4\n", [1, 2, 3, 4]), ("1 2\n3 4\n", [1, 2, 3, 4])]:
            with self.subTest(text=text):
                out = self.json("test", self.files.write("x.txt", text), y)
                del out["files"]
                self.assertEqual(out, self.pair(values, [3, 4, 5]))

    def test_tables_and_options_refused_by_name(self):
        table = self.files.write("t.csv", "g,a,b\nA,1,2\nB,2,3\nA,3,4\n")
        twice = self.files.write("d.csv", "g,a,a\nA,1,2\nB,2,3\n")
        usage = r"\nquorvane: try 'quorvane --help' for more information$"
        cases = [
            (["--groups", "A,B,A"], r"^quorvane: .*t.csv: --groups: group 'A' named twice; a group is not tested "
                                    r"against itself$"),
            (["--columns", "a,b,a"], r"^quorvane: .*t.csv:1: --columns: column 'a' named twice$"),
            (["--groups", "A", "--groups", "B"], r"^quorvane: option '--groups' given more than once" + usage),
            (["--group=g"], r"^quorvane: option '--group' given more than once" + usage),
            (["--columns="], r"^quorvane: option '--columns' needs a value; it was given an empty one" + usage),
            (["--delimiter", ""], r"^quorvane: option '--delimiter' needs a value; it was given an empty one"),
        ]
        for extra, message in cases:
            with self.subTest(args=extra):
                self.refused(["test", "--table", table, "--group", "g", *extra], message)
        self.refused(["test", "--table", "", "--group", "g"],
                     r"^quorvane: option '--table' needs a value; it was given an empty one" + usage)
        self.refused(["test", "--table", twice, "--group", "g"],
                     r"^quorvane: .*d.csv:1: columns 2 and 3 are both named 'a'; give each column its own name, "
                     r"or read the table with --no-header and name columns by their numbers")
        self.refused(["pvalue", "3", "3", "0.1", "--max-memory", ""],
                     r"^quorvane: option '--max-memory' needs a value; it was given an empty one" + usage)

    @unittest.skipIf(SANITIZED, "an address-space limit defeats the sanitizer")
    def test_what_is_read_is_bounded_by_max_memory(self):
        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (512 << 20, 512 << 20))

        # An endless pipe of good rows, and of good sample values.
        for args, body, message in (
                (["test", "--table", "-", "--group", "g"], "A,1.5\nB,2.5\n",
                 r"^quorvane: \(standard input\):\d+: the values read, with the samples the tests are made of, "
                 r"need more than 64 MiB \(--max-memory\)"),
                (["test", "-", self.files.write("y.txt", "1 2\n")], "1.5\n2.5\n",
                 r"^quorvane: \(standard input\):\d+: the values read, with the copy the command works on, need "
                 r"more than 64 MiB \(--max-memory\)")):
            with self.subTest(args=args):
                head = "g,v\n" if "--table" in args else ""
                program = "import sys\nsys.stdout.write(%r)\nwhile True: sys.stdout.write(%r * 65536)" % (head, body)
                writer = subprocess.Popen([sys.executable, "-c", program], stdout=subprocess.PIPE,
                                          stderr=subprocess.DEVNULL)
                try:
                    child = subprocess.run([CLI, *args, "--max-memory", "64M"], stdin=writer.stdout,
                                           capture_output=True, text=True, timeout=120, env=child_env(),
                                           preexec_fn=limit)
                finally:
                    writer.kill()
                    writer.wait()
                    writer.stdout.close()
                self.assertEqual((child.returncode, child.stdout), (2, ""), child.stderr)
                self.assertRegex(child.stderr, message)
        # 100 groups: an omnibus test and 4950 pairs, each pair with its own
        # copy of two groups' values, refused before they are copied.
        rng = random.Random(2)
        text = "g,v\n" + "".join("G%d,%r\n" % (i % 100, rng.random()) for i in range(40000))
        path = self.files.write("groups.csv", text)
        child = subprocess.run([CLI, "test", "--table", path, "--group", "g", "--max-memory", "32M"],
                               capture_output=True, text=True, timeout=120, env=child_env(), preexec_fn=limit)
        self.assertEqual((child.returncode, child.stdout), (2, ""), child.stderr)
        self.assertRegex(child.stderr, r"^quorvane: .*groups.csv: the 4951 tests of this table need .* for their "
                                       r"samples, beyond --max-memory 32 MiB; choose fewer with --groups or --columns")


@unittest.skipIf(SANITIZED, "the sanitizers' shadow memory is no measure of the command's")
class ReadingMemory(CliTestCase):
    """The peak resident memory of a command that reads an endless input,
    from the kernel's account of that one child (wait4)."""

    SLACK = 64 << 20

    def peak_reading(self, args, head, body, budget):
        fifo = os.path.join(self.files.dir.name, "fifo")
        os.mkfifo(fifo)
        program = ("import sys\nf = open(sys.argv[1], 'w')\nf.write(%r)\n"
                   "while True: f.write(%r * 65536)" % (head, body))
        writer = subprocess.Popen([sys.executable, "-c", program, fifo], stderr=subprocess.DEVNULL)
        try:
            with open(fifo, "rb") as source:
                child = subprocess.Popen([CLI, *[fifo if a == "FIFO" else a for a in args],
                                          *(["--max-memory", budget] if budget else [])],
                                         stdin=source if "-" in args else subprocess.DEVNULL,
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=child_env())
                out, err = child.stdout.read(), child.stderr.read()
                _, status, usage = os.wait4(child.pid, 0)
                child.returncode = os.waitstatus_to_exitcode(status)
        finally:
            writer.kill()
            writer.wait()
            os.unlink(fifo)
        return child.returncode, out, err.decode(), usage.ru_maxrss * 1024

    def test_endless_input_stops_within_the_budget(self):
        small = self.files.write("small.txt", "1 2 3\n")
        for what, args, head, body in (
                ("table", ["test", "--table", "FIFO", "--group", "g"], "g,v\n", "a,1\nb,2\n"),
                ("sample", ["test", "-", small], "", "1.5\n")):
            for budget, limit in ((None, 1 << 30), ("256M", 256 << 20)):
                with self.subTest(what=what, budget=budget):
                    code, out, err, peak = self.peak_reading(args, head, body, budget)
                    self.assertEqual((code, out), (2, b""), err)
                    self.assertRegex(err, r"need more than %s \(--max-memory\)" %
                                     ("1 GiB" if budget is None else "256 MiB"))
                    self.assertLessEqual(peak, limit + self.SLACK, "peak %d MiB" % (peak >> 20))


@unittest.skipIf(CLI is None or run("plot", "--help").returncode != 0 or
                 "unavailable" in run("plot", "x", "y", "-o", "/nonexistent/p.svg").stderr,
                 "plot is not built")
class Pictures(CliTestCase):
    """Real files from cairo, opened and checked: the PNG's signature and
    size, the PDF's header."""

    X, Y = [1.5, 2.0, 2.0, 3.5, 4.0], [2.0, 3.0, 3.5, 3.5, 5.0, 6.0]

    def null_values(self, x, y):
        """Distinct statistics of every labelling, and those at or above the
        observed one, by enumeration."""
        null = TiedNull(x, y)
        stats = {null.walk(first) for first in itertools.combinations(range(len(x) + len(y)), len(x))}
        return len(stats), len([u for u in stats if u >= null.u])

    def test_png_and_pdf(self):
        xf, yf = self.files.sample("x.txt", self.X), self.files.sample("y.txt", self.Y)
        png = os.path.join(self.files.dir.name, "p.PNG")
        self.ok("plot", xf, yf, "--output", png, "--size", "640x300")
        with open(png, "rb") as f:
            head = f.read(24)
        self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual(head[12:16], b"IHDR")
        self.assertEqual((int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")), (640, 300))
        pdf = os.path.join(self.files.dir.name, "p.pdf")
        self.ok("plot", xf, yf, "-o", pdf)
        with open(pdf, "rb") as f:
            self.assertEqual(f.read(5), b"%PDF-")

    def test_plot_errors(self):
        xf, yf = self.files.sample("x.txt", self.X), self.files.sample("y.txt", self.Y)
        usage = r"\nquorvane: try 'quorvane --help' for more information$"
        self.refused(["plot", xf, yf], r"^quorvane: plot needs --output FILE \(.svg, .png or .pdf\)" + usage)
        self.refused(["plot", xf, yf, "-o", "p.jpg"], r"^quorvane: invalid argument 'p.jpg' for '--output': the "
                                                      r"name must end in .svg, .png or .pdf, which chooses the format" + usage)
        self.refused(["plot", xf, yf, "-o", "p.svg", "--size", "10x10"], r"invalid argument '10x10' for '--size'")
        self.refused(["plot", xf, yf, "-o", os.path.join(self.files.dir.name, "no", "p.png")],
                     r"^quorvane: .*p.png: cannot write the picture: ")
        # A write that fails after the file opens, and a directory, in every
        # format: exit 2 with the system's reason.
        for ext in ("svg", "png", "pdf"):
            with self.subTest(ext=ext):
                if os.path.exists("/dev/full"):
                    full = os.path.join(self.files.dir.name, "full." + ext)
                    if not os.path.lexists(full):
                        os.symlink("/dev/full", full)
                    child = run("plot", xf, yf, "-o", full)
                    self.assertEqual((child.returncode, child.stdout), (2, ""))
                    self.assertRegex(child.stderr, r"^quorvane: .*full\.%s: cannot write the picture: "
                                                   r"No space left on device\n$" % ext)
                folder = os.path.join(self.files.dir.name, "dir." + ext)
                os.makedirs(folder, exist_ok=True)
                child = run("plot", xf, yf, "-o", folder)
                self.assertEqual((child.returncode, child.stdout), (2, ""))
                self.assertRegex(child.stderr, r"^quorvane: .*dir\.%s: cannot write the picture: Is a directory\n$" % ext)


@unittest.skipIf(CLI is None or run("plot", "--help").returncode != 0 or
                 "unavailable" in run("plot", "x", "y", "-o", "/nonexistent/p.svg").stderr,
                 "plot is not built")
class PictureBins(CliTestCase):
    """The null panel as bins of the statistic: in the SVG, one filled bar
    per bin that holds any labelling (found by enumerating them all), red at
    and above the observed statistic; pictures beyond the exact null drawn
    from the asymptotic one; sizes, folders and budgets refused or handled
    with messages that fit plot's own options."""

    RED = "fill:rgb(75%,12.5%,12.5%)"
    GREY = "fill:rgb(50%,50%,50%)"

    def bars(self, path):
        import xml.etree.ElementTree as ET
        styles = [p.get("style", "") for p in ET.parse(path).getroot().iter("{http://www.w3.org/2000/svg}path")]
        return sum(self.GREY in st for st in styles), sum(self.RED in st for st in styles)

    def expected_bars(self, x, y, xf, yf):
        """Grey and red bins with any labelling in them, for the edges plot
        uses: a 200th of the asymptotic 1e-4 critical value wide, one edge
        at the observed statistic, from 0 or below to beyond that value."""
        null = TiedNull(x, y)
        statistic = json.loads(self.ok("test", xf, yf, "--json").stdout)["statistic"]
        end = json.loads(self.ok("critical", str(len(x)), str(len(y)), "--method", "asymptotic", "--alpha",
                                 "0.0001", "--json").stdout)["results"][0]["critical_value"]
        width = end / 200
        below = math.ceil(statistic / width)
        above = max(math.floor((end - statistic) / width) + 1, -below + 1)
        edges = [statistic + width * k for k in range(-below, above + 1)]
        stats = sorted({null.walk(first) for first in itertools.combinations(range(null.m + null.n), null.m)})
        if all((b - a) * null.unit >= Fraction(width) for a, b in zip(stats, stats[1:])):
            # Values a bin apart or more: a bar centred on each.
            red = sum(u >= null.u for u in stats)
            return len(stats) - red, red
        slack = Fraction(width) / 10 ** 6
        grey = red = 0
        for lo, hi in zip(edges, edges[1:]):
            if any(Fraction(lo) - slack <= u * null.unit < Fraction(hi) - slack for u in stats):
                if lo >= statistic - width * 1e-6:
                    red += 1
                else:
                    grey += 1
        return grey, red

    def test_bars_against_every_labelling(self):
        cases = [
            ("tied", [1.5, 2.0, 2.0, 3.5, 4.0], [2.0, 3.0, 3.5, 3.5, 5.0, 6.0]),
            ("tie-free", [0.1, 0.5, 0.9, 1.3, 2.2, 2.4, 3.1], [0.3, 0.35, 1.0, 1.1, 1.2, 5.0]),
            ("far statistic", [1, 2, 3, 4, 5, 6], [7, 8, 9, 10, 11, 12, 13]),
            ("two and two", [1, 2], [3, 4]),
            ("three and three", [1, 2, 3], [4, 5, 6]),
        ]
        for name, x, y in cases:
            with self.subTest(name):
                xf, yf = self.files.sample("x.txt", x), self.files.sample("y.txt", y)
                path = os.path.join(self.files.dir.name, "p.svg")
                child = self.ok("plot", xf, yf, "-o", path, "--size", "800x400")
                self.assertEqual((child.stdout, child.stderr), ("", ""))
                grey, red = self.expected_bars(x, y, xf, yf)
                # The key's red square is one more red fill.
                self.assertEqual(self.bars(path), (grey, red + 1))

    def test_beyond_the_exact_null_draws_the_asymptotic_one(self):
        rng = random.Random(5)
        cases = [
            ("beyond the exact range", [rng.random() for _ in range(3000)],
             [rng.random() for _ in range(3000)], []),
            ("beyond the budget", [rng.random() for _ in range(300)], [rng.random() for _ in range(310)],
             ["--max-memory", "2M"]),
        ]
        for name, x, y, options in cases:
            with self.subTest(name):
                xf, yf = self.files.sample("x.txt", x), self.files.sample("y.txt", y)
                path = os.path.join(self.files.dir.name, "p.svg")
                child = self.ok("plot", xf, yf, "-o", path, *options)
                self.assertEqual((child.stdout, child.stderr), ("", ""))
                # Every bin of the limiting distribution holds some of it.
                grey, red = self.bars(path)
                self.assertGreater(grey + red, 150, (grey, red))
                self.assertGreaterEqual(red, 2)

    def glyph_uses(self, path):
        """The glyphs of an SVG's text in drawing order, each as its outline
        (cairo draws text as glyph symbols, so outlines stand for letters)."""
        import xml.etree.ElementTree as ET
        svg, xlink = "{http://www.w3.org/2000/svg}", "{http://www.w3.org/1999/xlink}href"
        root = ET.parse(path).getroot()
        outline = {"#" + s.get("id"): "".join(p.get("d", "") for p in s.iter(svg + "path"))
                   for s in root.iter(svg + "symbol")}
        return [outline[u.get(xlink)] for u in root.iter(svg + "use") if u.get(xlink) in outline]

    def test_a_permutation_floor_reads_as_a_bound(self):
        # Samples set wholly apart, beyond a small budget: no resample
        # reaches the statistic, the p-value is the permutation floor, and
        # the key gives it as "< 1e-05", as the test command does. The
        # outline of "<" comes from a file name that holds it.
        apart = ([1.0] * 15 + [2.0] * 15, [3.0] * 15 + [4.0] * 15)
        near = ([1, 2, 2, 4, 5], [2, 3, 5, 6])
        path = os.path.join(self.files.dir.name, "p.svg")
        uses = {}
        for name, first, (x, y), options in [("with <", "a<b.txt", near, []), ("without", "a_b.txt", near, []),
                                              ("floor", "a_b.txt", apart, ["--max-memory", "64K"])]:
            xf, yf = self.files.sample(first, x), self.files.sample("y.txt", y)
            self.ok("plot", xf, yf, "-o", path, *options)
            uses[name] = self.glyph_uses(path)
        less = set(uses["with <"]) - set(uses["without"])
        self.assertEqual(len(less), 1, "the outline of '<' is the one the file name adds")
        less = less.pop()
        self.assertEqual(uses["without"].count(less), 0)
        self.assertEqual(uses["floor"].count(less), 1)
        report = json.loads(self.ok("test", self.files.sample("x.txt", apart[0]), self.files.sample("y.txt", apart[1]),
                                    "--max-memory", "64K", "--json").stdout)
        self.assertEqual((report["method"], report["pvalue_bound"]), ("permutation", "upper"))

    def test_sizes_folders_and_messages(self):
        xf, yf = self.files.sample("x.txt", [1, 2, 3]), self.files.sample("y.txt", [2.5, 4, 5])
        for size in ("399x300", "400x299", "200x200"):
            self.refused(["plot", xf, yf, "-o", "p.svg", "--size", size],
                         r"^quorvane: invalid argument '%s' for '--size': the picture must be at least 400x300 "
                         r"for its text to fit" % size)
        missing = os.path.join(self.files.dir.name, "no", "such")
        child = run("plot", xf, yf, "-o", os.path.join(missing, "p.png"))
        self.assertEqual((child.returncode, child.stdout), (1 if child.returncode == 1 else 2, ""))
        self.assertNotEqual(child.returncode, 0)
        self.assertIn("the folder '%s' does not exist" % missing, child.stderr)
        self.assertNotIn("output stream", child.stderr)
        # A budget too small for any exact null still draws, and nothing
        # advises a --method that plot does not have.
        path = os.path.join(self.files.dir.name, "p.svg")
        for budget in ("64K", "1M"):
            child = self.ok("plot", xf, yf, "-o", path, "--max-memory", budget)
            self.assertNotIn("--method", child.stderr)
        self.assertNotIn("--method", run("plot", "--help").stdout)


def default_sigint():
    """In the child: Ctrl-C as a terminal delivers it, whatever this test was
    started with (a background job or nohup ignores SIGINT, and an ignored
    signal stays ignored across exec)."""
    signal.signal(signal.SIGINT, signal.SIG_DFL)


def catches_sigint(pid):
    """Whether the process has installed a handler for SIGINT (its SigCgt
    mask in /proc), the sign that Ctrl-C now stops its computation."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("SigCgt:"):
                    return bool(int(line.split()[1], 16) & (1 << (signal.SIGINT - 1)))
    except FileNotFoundError:
        pass
    return False


def wait_until(condition, what, limit=120.0):
    """Polls condition() until it holds; fails after `limit` seconds, a bound
    for a broken build, never a step of the test."""
    deadline = time.monotonic() + limit
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("gave up waiting for " + what)
        time.sleep(0.01)


class Terminal:
    """A child process with standard error on a pseudo-terminal, read as it
    comes."""

    def __init__(self, args):
        self.main, secondary = pty.openpty()
        self.child = subprocess.Popen([CLI, *args], stdout=subprocess.PIPE, stderr=secondary, env=child_env(),
                                      preexec_fn=default_sigint)
        os.close(secondary)
        self.err = b""

    def read_until(self, pattern, limit=120.0):
        """Reads standard error until `pattern` matches it; the match."""
        deadline = time.monotonic() + limit
        while True:
            found = re.search(pattern, self.err.decode(errors="replace"))
            if found:
                return found
            if time.monotonic() > deadline:
                raise AssertionError("no %r in %r" % (pattern, self.err[-200:]))
            try:
                chunk = os.read(self.main, 65536)
            except OSError:
                chunk = b""
            if not chunk:
                raise AssertionError("the run ended before %r: %r" % (pattern, self.err[-200:]))
            self.err += chunk

    def finish(self):
        out = self.child.stdout.read().decode()
        self.child.stdout.close()
        self.child.wait(timeout=60)
        while True:
            try:
                chunk = os.read(self.main, 65536)
            except OSError:
                break
            if not chunk:
                break
            self.err += chunk
        os.close(self.main)
        return self.child.returncode, out, self.err.decode()


class Stopping(CliTestCase):
    """Ctrl-C and the progress line. Every interrupted run is one that cannot
    end first: a permutation test of 2e9 resamples takes hours, and the
    signal is sent only once the run is seen catching it or drawing its
    progress."""

    ENDLESS = ("--method", "permutation", "--resamples", "2000000000", "--threads", "1")

    def endless_pair(self):
        rng = random.Random(3)
        values = [rng.randint(0, 300) for _ in range(400)]
        return self.files.sample("x.txt", values[:200]), self.files.sample("y.txt", values[200:])

    def test_ctrl_c_ends_a_long_run(self):
        x, y = self.endless_pair()
        child = subprocess.Popen([CLI, "test", x, y, *self.ENDLESS], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 text=True, env=child_env(), preexec_fn=default_sigint)
        try:
            wait_until(lambda: catches_sigint(child.pid) or child.poll() is not None, "the SIGINT handler")
            self.assertIsNone(child.poll(), "the run ended before it could be interrupted")
            child.send_signal(signal.SIGINT)
            out, err = child.communicate(timeout=60)
        finally:
            if child.poll() is None:
                child.kill()
                child.wait()
        self.assertEqual((child.returncode, out, err), (130, "", "quorvane: interrupted\n"))

    def test_progress_only_on_a_terminal(self):
        quiet = self.ok("pvalue", "5", "7", "0.3")
        fast = run("pvalue", "5", "7", "0.3", stderr_tty=True)
        self.assertEqual((fast.returncode, fast.stderr, fast.stdout), (0, "", quiet.stdout))
        x, y = self.endless_pair()
        # The run without a terminal starts first, so it has run at least as
        # long as the other when that one shows its second line.
        piped = subprocess.Popen([CLI, "test", x, y, *self.ENDLESS], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 text=True, env=child_env(), preexec_fn=default_sigint)
        term = Terminal(["test", x, y, *self.ENDLESS])
        try:
            term.read_until(r"\r\x1b\[Kquorvane: testing: 0:02 elapsed")
            wait_until(lambda: catches_sigint(piped.pid), "the SIGINT handler")
            for c in (term.child, piped):
                c.send_signal(signal.SIGINT)
            code, out, err = term.finish()
            p_out, p_err = piped.communicate(timeout=60)
        finally:
            for c in (term.child, piped):
                if c.poll() is None:
                    c.kill()
                    c.wait()
        self.assertEqual((code, out), (130, ""))
        lines = re.findall(r"\r\x1b\[K(quorvane: testing: \d+:\d\d elapsed)", err)
        self.assertEqual(lines[:2], ["quorvane: testing: 0:01 elapsed", "quorvane: testing: 0:02 elapsed"], repr(err))
        self.assertTrue(err.endswith("\r\x1b[Kquorvane: interrupted\r\n"), repr(err[-60:]))
        self.assertEqual((piped.returncode, p_out, p_err), (130, "", "quorvane: interrupted\n"))

    def test_ctrl_c_keeps_the_finished_tests_of_a_table(self):
        # Column a: small samples, answered exactly at once. Column b: tied
        # samples beyond the budget, so the endless permutation test.
        rng = random.Random(8)
        rows = ["g,a,b"]
        for i in range(400):
            a = repr(rng.random()) if i < 10 else "NA"
            rows.append("%s,%s,%d" % ("AB"[i % 2], a, rng.randint(0, 300)))
        path = self.files.write("t.csv", "\n".join(rows) + "\n")
        args = ["test", "--table", path, "--group", "g", "--json", "--max-memory", "4M", *self.ENDLESS[2:]]
        term = Terminal(args)
        try:
            found = term.read_until(r"quorvane: testing: 1 of 2 tests, (\d+% done, )?[\d:]+ elapsed")
            self.assertTrue(found)
            term.child.send_signal(signal.SIGINT)
            code, out, err = term.finish()
        finally:
            if term.child.poll() is None:
                term.child.kill()
                term.child.wait()
        self.assertEqual(code, 130, err)
        self.assertTrue(err.endswith("quorvane: interrupted: 1 of 2 tests finished, the others are marked "
                                     "cancelled\r\n"), repr(err[-120:]))
        first, second = strict_json(out)
        a = [float(r.split(",")[1]) for r in rows[1:11]]
        single = self.pair(a[0::2], a[1::2])
        self.assertEqual({k: first[k] for k in single}, single)
        self.assertEqual((second["column"], second["method"], second["status"], second["pvalue"]),
                         ("b", "none", "cancelled", "NaN"))
        # A cancelled row shows what its data give, as a finished one does.
        b = [int(r.split(",")[2]) for r in rows[1:]]
        self.assertEqual(second["distinct"], len(set(b)))
        self.assertAlmostEqual(second["statistic"], float(tied_statistic(b[0::2], b[1::2])), places=13)

    def interrupt_after_first(self, args):
        """(exit code, stdout, stderr) of a two-test table run on a terminal,
        sent Ctrl-C once its progress line counts the first test finished
        (the second is endless, so the signal always lands in it)."""
        term = Terminal(args)
        try:
            term.read_until(r"quorvane: testing: 1 of 2 tests")
            term.child.send_signal(signal.SIGINT)
            return term.finish()
        finally:
            if term.child.poll() is None:
                term.child.kill()
                term.child.wait()

    def test_after_ctrl_c_the_fallbacks_are_counted_among_the_finished_tests(self):
        # Both tests are beyond the budget: column a (tie-free) falls
        # back to the asymptotic p-value at once, column b (tied) to the
        # endless permutation test. After Ctrl-C one test has finished, and
        # the count of fallbacks is of that one, not of the whole table.
        rng = random.Random(9)
        rows = ["g,a,b"] + ["%s,%r,%d" % ("AB"[i % 2], rng.random(), rng.randint(0, 300)) for i in range(400)]
        path = self.files.write("t.csv", "\n".join(rows) + "\n")
        code, out, err = self.interrupt_after_first(["test", "--table", path, "--group", "g", "--json",
                                                     "--max-memory", "2M", *self.ENDLESS[2:]])
        self.assertEqual(code, 130, err)
        first, second = strict_json(out)
        self.assertEqual((first["method"], first["fallback"]), ("asymptotic", "budget"))
        self.assertEqual((second["method"], second["status"]), ("none", "cancelled"))
        self.assertIn("quorvane: 1 of the 1 finished tests beyond the limits of the exact computation; the method "
                      "and fallback fields say which\r\n", err)
        self.assertTrue(err.endswith("quorvane: interrupted: 1 of 2 tests finished, the others are marked "
                                     "cancelled\r\n"), repr(err[-120:]))

    def test_no_adjustment_over_the_finished_part_of_a_table(self):
        # As above: one test answered at once, one endless; Ctrl-C after the
        # first. Holm over the finished test alone would give it its raw
        # p-value, which understates the adjusted one of the whole family.
        rng = random.Random(8)
        rows = ["g,a,b"]
        for i in range(400):
            a = repr(rng.random()) if i < 10 else "NA"
            rows.append("%s,%s,%d" % ("AB"[i % 2], a, rng.randint(0, 300)))
        path = self.files.write("t.csv", "\n".join(rows) + "\n")
        for form in ([], ["--json"]):
            with self.subTest(form=form):
                code, out, err = self.interrupt_after_first(["test", "--table", path, "--group", "g", "--adjust",
                                                             "holm", *form, "--max-memory", "4M", *self.ENDLESS[2:]])
                self.assertEqual(code, 130, err)
                if form:
                    first, second = strict_json(out)
                    self.assertEqual((first["status"], second["status"]), ("ok", "cancelled"))
                    self.assertIsInstance(first["pvalue"], float)
                    self.assertEqual([first["pvalue_adjusted"], second["pvalue_adjusted"]], ["NaN", "NaN"])
                else:
                    lines = out.splitlines()
                    self.assertEqual(len(lines), 4, out)
                    self.assertEqual([line.split()[-2] for line in lines[1:3]], ["nan", "nan"])
                    self.assertEqual(lines[3], "note: pvalue_adjusted is nan in every row: 1 of 2 tests have a "
                                               "p-value, and an adjustment needs the whole family")


def byte_size_cases():
    """The byte-count cases shared with the Python tests: (text, bytes or
    None for an error)."""
    cases = []
    with open(os.path.join(ROOT, "tests", "byte_sizes.tsv"), encoding="utf-8") as f:
        rows = [line.rstrip("\n").split("\t") for line in f if not line.startswith("#")]
    for text, bytes_ in rows[1:]:
        cases.append((text, None if bytes_ == "error" else int(bytes_)))
    return cases


class ByteSizes(CliTestCase):
    def test_one_grammar_for_max_memory(self):
        # Sizes 510 and 511, one value: the plan of the exact computation
        # needs more than 1 GiB, so every budget up to that is refused at
        # once and named, to the byte, by the message.
        cases = byte_size_cases()
        self.assertGreater(len(cases), 40)
        for text, expected in cases:
            with self.subTest(text=text):
                if expected is None:
                    self.refused(["pvalue", "5", "7", "0.3", "--max-memory", text],
                                 r"^quorvane: (invalid )?argument .* for '--max-memory': expected a byte count|"
                                 r"^quorvane: argument .* for '--max-memory' is too large|"
                                 r"^quorvane: option '--max-memory' needs a value")
                    continue
                self.ok("pvalue", "5", "7", "0.3", "--max-memory", text)
                if 0 < expected <= 1 << 30:
                    child = run("pvalue", "510", "511", "0.5", "--method", "exact", "--max-memory", text)
                    found = re.search(r"needs more than (\d+) (bytes?|KiB|MiB|GiB) of memory", child.stderr)
                    self.assertIsNotNone(found, child.stderr)
                    unit = {"byte": 1, "bytes": 1, "KiB": 1 << 10, "MiB": 1 << 20, "GiB": 1 << 30}[found.group(2)]
                    self.assertEqual(int(found.group(1)) * unit, expected)


def write_script(path, text):
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + text)
    os.chmod(path, 0o755)


@unittest.skipIf(shutil.which("make") is None, "no make")
class SetUp(unittest.TestCase):
    """make build on a machine that lacks one package of the command line,
    seen through stand-ins on PATH: dpkg-query reports that package missing
    and every other one installed, apt-get and cmake record their arguments
    and id says who runs. Nothing is installed or removed."""

    HIDDEN = "libcli11-dev"

    def make_build(self, uid, *variables):
        with tempfile.TemporaryDirectory() as tmp:
            stubs, log = os.path.join(tmp, "bin"), os.path.join(tmp, "log")
            os.mkdir(stubs)
            write_script(os.path.join(stubs, "dpkg-query"),
                         'for a; do last="$a"; done\n'
                         'if [ "$last" = "%s" ]; then echo "dpkg-query: no packages found" >&2; exit 1; fi\n'
                         'printf "install ok installed"\n' % self.HIDDEN)
            # apt-get fails to install (as with no network), so make must stop.
            write_script(os.path.join(stubs, "apt-get"),
                         'echo "apt-get $*" >>%s\n[ "$1" = update ] || exit 100\n' % log)
            write_script(os.path.join(stubs, "cmake"), 'echo "cmake $*" >>%s\n' % log)
            write_script(os.path.join(stubs, "id"), 'echo %d\n' % uid)
            env = dict(os.environ, PATH=stubs + os.pathsep + os.environ["PATH"])
            env.pop("MAKEFLAGS", None)
            child = subprocess.run(["make", "-C", ROOT, "build", "BUILD=" + os.path.join(tmp, "build"), *variables],
                                   capture_output=True, text=True, timeout=120, env=env)
            calls = open(log).read().splitlines() if os.path.exists(log) else []
        return child, calls

    def test_make_build_names_a_missing_package(self):
        for uid, message, apt in ((1000, "  sudo apt-get install %s\n" % self.HIDDEN, []),
                                  (0, "prerequisites: installing %s\n" % self.HIDDEN,
                                   ["apt-get update -q", "apt-get install -y -q %s" % self.HIDDEN])):
            with self.subTest(uid=uid):
                child, calls = self.make_build(uid)
                self.assertNotEqual(child.returncode, 0, child.stdout + child.stderr)
                self.assertIn(message, child.stdout + child.stderr)
                # Stopped before the configure: no cmake, only apt-get where root.
                self.assertEqual(calls, apt)

    def test_the_library_alone_builds_without_it(self):
        child, calls = self.make_build(1000, "BUILD_PARTS=build")
        self.assertEqual(child.returncode, 0, child.stdout + child.stderr)
        self.assertEqual([c.split()[:2] for c in calls], [["cmake", "-S"], ["cmake", "--build"]])


if __name__ == "__main__":
    unittest.main()
