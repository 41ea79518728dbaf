"""The README's commands run as it shows them: every console block against its
output, every Python session as a doctest, the C quick start compiled and run.
Commands of the other blocks (builds, installs) are each run by a test of
their own, named below; a command that none runs fails here."""

import doctest
import os
import re
import shlex
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
README = os.path.join(ROOT, "README.md")
CLI = os.environ.get("QUORVANE_CLI") and os.path.abspath(os.environ["QUORVANE_CLI"])
LIBRARY = os.environ.get("QUORVANE_LIBRARY") and os.path.abspath(os.environ["QUORVANE_LIBRARY"])

# Commands of the README that build or install, and the test that runs each.
RUN_ELSEWHERE = {
    "make build JOBS=4": "every test: the build that runs them",
    "make demo": "examples: demo (examples/CMakeLists.txt runs examples/demo.sh)",
    "make test": "every test: the suite itself",
    "make test-asan": "the sanitizer build of the suite (.ci/run)",
    "make test-tsan": "the sanitizer build of the suite (.ci/run)",
    "make fuzz": ".ci/run",
    "make bench": "bench/run.sh (.ci/run builds it)",
    "bash .ci/prerequisites build test bench cli python": ".ci/run",
    "/usr/bin/python3 -m venv --system-site-packages ~/venvs/quorvane": "python: test_install (the same venv)",
    "~/venvs/quorvane/bin/python -m pip install --no-build-isolation .": "python: test_install (the same pip install)",
    "make install PREFIX=/opt/quorvane": "install: the install test (tests/install.cmake)",
    "cc prog.c $(pkg-config --cflags --libs quorvane)": "install: the install test builds with pkg-config",
}


def blocks(text):
    """(language, body) of every fenced block, and ("indented", line) for the
    commands of indented blocks."""
    out = []
    for m in re.finditer(r"^```(\w*)\n(.*?)^```\s*$", text, re.S | re.M):
        out.append((m.group(1), m.group(2)))
    prose = re.sub(r"^```.*?^```\s*$", "", text, flags=re.S | re.M)
    for line in prose.splitlines():
        if line.startswith("    ") and line.strip() and not line.startswith("     "):
            out.append(("indented", line.strip()))
    return out


def command_of(line):
    """A command without its trailing comment."""
    return re.sub(r"\s+#.*$", "", line).strip()


def child_env():
    """The command's environment: without the sanitizer runtime that only
    this interpreter needs, and with fontconfig's process-wide caches not
    counted as leaks of a sanitizer build."""
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS")}
    if os.environ.get("QUORVANE_SANITIZE"):
        env["LSAN_OPTIONS"] = "print_suppressions=0:suppressions=" + os.path.join(HERE, "lsan.supp")
    return env


@unittest.skipIf(CLI is None or LIBRARY is None, "QUORVANE_CLI or QUORVANE_LIBRARY is not set")
class Readme(unittest.TestCase):
    def setUp(self):
        with open(README, encoding="utf-8") as f:
            self.blocks = blocks(f.read())
        self.work = tempfile.TemporaryDirectory()
        self.addCleanup(self.work.cleanup)
        # The commands read examples/ from the top of the checkout.
        os.symlink(os.path.join(ROOT, "examples"), os.path.join(self.work.name, "examples"))

    def test_console_blocks(self):
        consoles = [body for lang, body in self.blocks if lang == "console"]
        self.assertGreaterEqual(len(consoles), 2)
        ran = 0
        for body in consoles:
            steps = re.split(r"^\$ ", body, flags=re.M)[1:]
            for step in steps:
                line, _, expected = step.partition("\n")
                args = shlex.split(line)
                self.assertEqual(args[0], "build/tools/quorvane", line)
                with self.subTest(command=line):
                    child = subprocess.run([CLI, *args[1:]], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                           text=True, cwd=self.work.name, timeout=300, env=child_env())
                    self.assertEqual(child.returncode, 0, child.stdout)
                    self.assertEqual(child.stdout.replace("\r\n", "\n"), expected)
                    if args[1] == "plot":
                        picture = os.path.join(self.work.name, args[args.index("-o") + 1])
                        self.assertEqual(ET.parse(picture).getroot().tag, "{http://www.w3.org/2000/svg}svg")
                ran += 1
        self.assertGreaterEqual(ran, 8)

    def test_python_sessions(self):
        sessions = [body for lang, body in self.blocks if lang == "pycon"]
        self.assertTrue(sessions)
        parser = doctest.DocTestParser()
        runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
        sys.path.insert(0, os.path.join(ROOT, "python"))
        try:
            for i, body in enumerate(sessions):
                test = parser.get_doctest(body, {}, "README session %d" % i, README, 0)
                self.assertTrue(test.examples)
                result = runner.run(test, out=lambda s: sys.stderr.write(s))
                self.assertEqual(result.failed, 0, "README session %d" % i)
        finally:
            sys.path.remove(os.path.join(ROOT, "python"))

    def test_python_blocks(self):
        # Each python block runs as a script from the top of the checkout,
        # as a reader would paste it there.
        scripts = [body for lang, body in self.blocks if lang == "python"]
        self.assertTrue(scripts)
        env = dict(os.environ, PYTHONPATH=os.path.join(ROOT, "python"))
        for i, body in enumerate(scripts):
            with self.subTest(block=i):
                run = subprocess.run([sys.executable, "-c", body], cwd=ROOT, env=env, capture_output=True,
                                     text=True, timeout=600)
                self.assertEqual(run.returncode, 0, run.stderr)

    @unittest.skipIf(os.environ.get("QUORVANE_SANITIZE"), "a program without the sanitizer cannot link its build")
    def test_c_quick_start(self):
        c_blocks = [body for lang, body in self.blocks if lang == "c"]
        program = c_blocks[0]  # a whole program, as a reader would save it
        with open(os.path.join(self.work.name, "prog.c"), "w") as f:
            f.write(program)
        compile_line = next(command_of(b) for lang, b in self.blocks if lang == "sh" and b.startswith("cc prog.c"))
        build = os.path.dirname(LIBRARY)
        generated = os.path.join(build, "include")
        line = compile_line.replace("-Ibuild/include", "-I" + generated).replace("-Iinclude",
                                                                                  "-I" + os.path.join(ROOT, "include"))
        line = line.replace("-Lbuild", "-L" + build).replace("$PWD/build", build)
        subprocess.run(["bash", "-c", line + " -o prog"], cwd=self.work.name, check=True, timeout=120)
        out = subprocess.run([os.path.join(self.work.name, "prog")], capture_output=True, text=True, check=True,
                             env={k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}, timeout=60).stdout
        t, p = map(float, out.split())
        # The values the block's comments give: T = 13/30, and 2 of the 10
        # splits of the pooled values reach it.
        self.assertAlmostEqual(t, 13 / 30, delta=1e-16)
        self.assertEqual(p, 2 / 10)

    def test_every_other_command_is_run_by_a_test(self):
        commands = []
        for lang, body in self.blocks:
            if lang == "sh":
                commands += [command_of(line) for line in body.splitlines() if command_of(line)]
            elif lang == "indented":
                commands.append(command_of(body))
        commands = [c for c in commands if not c.startswith("cc prog.c -Iinclude")]  # compiled above
        self.assertTrue(commands)
        for c in commands:
            with self.subTest(command=c):
                self.assertIn(c, RUN_ELSEWHERE)


if __name__ == "__main__":
    unittest.main()
