"""`pip install .` into a fresh virtual environment builds the library and
installs a module that finds it with no environment variable."""

import json
import os
import re
import shlex
import shutil
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))

PROBE = """
import ctypes, json, os, quorvane
version = (ctypes.c_int * 3)()
ctypes.CDLL(quorvane.library_path()).CvMTestVersion(version)
r = quorvane.cvm_2samp([1, 2], [3, 4, 5])
print(json.dumps({"module": quorvane.__file__, "library": quorvane.library_path(),
                  "version": quorvane.__version__, "library_version": list(version),
                  "pvalue": r.pvalue, "method": r.method,
                  "typed": os.path.isfile(os.path.join(os.path.dirname(quorvane.__file__), "py.typed"))}))
"""


def documented_install():
    """The lines of the shell block of docs/python.md that installs the module."""
    with open(os.path.join(TOP, "docs", "python.md"), encoding="utf-8") as f:
        for block in re.findall(r"^```sh\n(.*?)^```", f.read(), flags=re.S | re.M):
            if "pip install" in block:
                return [line for line in block.splitlines() if line.strip()]
    raise AssertionError("docs/python.md has no install block")


def project_version():
    with open(os.path.join(TOP, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(\s*Quorvane\s+VERSION\s+([0-9.]+)", f.read()).group(1)


class PipInstall(unittest.TestCase):
    def test_install_into_a_virtual_environment(self):
        with tempfile.TemporaryDirectory() as work:
            source = os.path.join(work, "source")
            # A copy of the checkout, so that the build leaves it untouched.
            shutil.copytree(TOP, source, ignore=shutil.ignore_patterns(".git", "build", "build-*", "__pycache__",
                                                                        "*.egg-info"))
            venv = os.path.join(work, "venv")
            python = os.path.join(venv, "bin", "python")
            env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "QUORVANE_LIBRARY", "LD_PRELOAD")}
            env.setdefault("QUORVANE_BUILD_JOBS", "4")
            # The commands of the guide, word for word, with the virtual
            # environment here; run from the top of the source tree.
            for command in documented_install():
                words = [venv if w == "~/venvs/quorvane" else w.replace("~/venvs/quorvane/", venv + "/")
                         for w in shlex.split(command)]
                if "pip" in words:
                    words.insert(words.index("install") + 1, "--no-index")  # no network here
                run = subprocess.run(words, capture_output=True, text=True, env=env, cwd=source, timeout=900)
                self.assertEqual(run.returncode, 0, command + "\n" + run.stdout + run.stderr)
            elsewhere = os.path.join(work, "elsewhere")
            os.mkdir(elsewhere)
            probe = subprocess.run([python, "-c", PROBE], capture_output=True, text=True, env=env, cwd=elsewhere,
                                   timeout=120)
            self.assertEqual(probe.returncode, 0, probe.stderr)
            got = json.loads(probe.stdout)
            site = os.path.realpath(venv)
            self.assertTrue(os.path.realpath(got["module"]).startswith(site), got)
            self.assertTrue(os.path.realpath(got["library"]).startswith(site), got)
            self.assertEqual(got["version"], project_version())
            self.assertEqual(".".join(map(str, got["library_version"])), project_version())
            self.assertEqual((got["pvalue"], got["method"]), (0.2, "exact"))  # 2 of the 10 orders
            self.assertTrue(got["typed"], "py.typed is not installed beside the module")


if __name__ == "__main__":
    unittest.main()
