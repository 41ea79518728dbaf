"""Builds the Quorvane library with CMake and installs the Python module with
the library beside it, so that it needs no environment variable.

    /usr/bin/python3 -m venv --system-site-packages ~/venvs/quorvane
    ~/venvs/quorvane/bin/python -m pip install --no-build-isolation .

(Debian's own interpreter is externally managed: pip installs into a
virtual environment, which sees Debian's numpy, pandas and matplotlib.)

Needs CMake and a C++17 compiler (Ninja is used when present). The version is
the CMake project's. QUORVANE_BUILD_JOBS sets the build's parallelism.
"""

import os
import re
import shutil

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution

ROOT = os.path.dirname(os.path.abspath(__file__))


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        match = re.search(r"project\(\s*Quorvane\s+VERSION\s+([0-9]+(?:\.[0-9]+)*)", f.read())
    if not match:
        raise RuntimeError("no version in the project() line of CMakeLists.txt")
    return match.group(1)


class BuildWithLibrary(build_py):
    """Copies the package, then builds the shared library into it and writes
    the version module."""

    def run(self):
        super().run()
        build_temp = os.path.join(self.get_finalized_command("build").build_temp, "cmake")
        configure = ["cmake", "-S", ROOT, "-B", build_temp, "-DCMAKE_BUILD_TYPE=Release",
                     "-DQUORVANE_TESTS=OFF", "-DQUORVANE_TOOLS=OFF", "-DQUORVANE_EXAMPLES=OFF",
                     "-DQUORVANE_BENCH=OFF", "-DQUORVANE_FUZZ=OFF", "-DQUORVANE_PYTHON_TESTS=OFF",
                     "-DQUORVANE_INSTALL=OFF"]
        if shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        self.spawn(configure)
        jobs = os.environ.get("QUORVANE_BUILD_JOBS", str(min(os.cpu_count() or 1, 4)))
        self.spawn(["cmake", "--build", build_temp, "--target", "quorvane", "-j", jobs])
        library = os.path.realpath(os.path.join(build_temp, "libquorvane.so"))
        target = os.path.join(self.build_lib, "quorvane")
        self.copy_file(library, os.path.join(target, "libquorvane.so." + project_version().split(".")[0]))
        with open(os.path.join(target, "_version.py"), "w", encoding="utf-8") as f:
            f.write("# Written when the package was built: the version of the CMake project.\n")
            f.write("version = %r\n" % project_version())


class BinaryDistribution(Distribution):
    """The package carries a compiled library: wheels are platform wheels."""

    def has_ext_modules(self):
        return True


setup(
    name="quorvane",
    version=project_version(),
    description="Exact two-sample Cramer-von Mises test",
    long_description="Python module of the Quorvane library: the two-sample Cramer-von Mises test with "
                     "exact, permutation and asymptotic p-values, over ctypes.",
    license="MIT",
    license_files=["LICENSE"],
    python_requires=">=3.8",
    package_dir={"": "python"},
    packages=["quorvane"],
    package_data={"quorvane": ["py.typed"]},
    extras_require={"arrays": ["numpy"], "tables": ["numpy", "pandas"], "plots": ["numpy", "matplotlib"],
                    "progress": ["tqdm"], "cluster": ["numpy", "pandas", "distributed"]},
    cmdclass={"build_py": BuildWithLibrary},
    distclass=BinaryDistribution,
    zip_safe=False,
    options={"build": {"build_base": "build-python"}},
)
