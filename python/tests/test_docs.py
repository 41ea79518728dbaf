"""Every Python block of docs/python.md runs, in order, in one interpreter,
from a directory that sees the source tree's examples."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
DOC = os.path.join(TOP, "docs", "python.md")


def blocks(kind):
    with open(DOC, encoding="utf-8") as f:
        return re.findall(r"^```%s\n(.*?)^```" % kind, f.read(), flags=re.S | re.M)


class PythonGuide(unittest.TestCase):
    def test_every_python_block_runs(self):
        code = blocks("python")
        self.assertGreater(len(code), 5)
        with tempfile.TemporaryDirectory() as work:
            os.symlink(os.path.join(TOP, "examples"), os.path.join(work, "examples"))
            child = subprocess.run([sys.executable, "-c", "\n".join(code)], capture_output=True, text=True,
                                   cwd=work, timeout=600, env=dict(os.environ, PYTHONPATH=os.path.join(TOP, "python")))
            self.assertEqual(child.returncode, 0, child.stdout + child.stderr)
            with open(os.path.join(work, "sepal_width.png"), "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
            self.assertTrue(os.path.getsize(os.path.join(work, "sepal_width_stacked.svg")) > 1000)
        self.assertIn("quorvane:", child.stderr)  # the progress display of the batch


if __name__ == "__main__":
    unittest.main()
