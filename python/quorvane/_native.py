"""Locating and loading the Quorvane shared library through ctypes."""

import ctypes
import ctypes.util
import os
import threading

_SONAME = "libquorvane.so.1"
_NAMES = (_SONAME, "libquorvane.so")

STATUS_OK = 0
STATUS_BAD_SIZES = 1
STATUS_OUT_OF_RANGE = 2
STATUS_BUDGET = 3
STATUS_NO_MEMORY = 4

_lock = threading.Lock()
_library = None
_library_path = None


def _candidates():
    """Yield (path, origin) pairs in the order the library is looked for."""
    package_dir = os.path.dirname(os.path.abspath(__file__))
    parent = os.path.dirname(package_dir)
    for directory in (package_dir, parent):
        for name in _NAMES:
            yield os.path.join(directory, name), "beside the package"
    # The source tree keeps the package in python/; its default build
    # directory is build/ at the top.
    top = os.path.dirname(parent)
    for name in _NAMES:
        yield os.path.join(top, "build", name), "in the build tree"


def _declare(lib):
    """Attach the argument types of the exported functions."""
    c_int_p = ctypes.POINTER(ctypes.c_int)
    c_double_p = ctypes.POINTER(ctypes.c_double)
    lib.CvMTestStat.argtypes = [c_double_p, c_int_p, c_double_p, c_int_p, c_double_p]
    for name in ("CvMTestPVal", "CvMTestCritVal", "CvMTestPValAsymp"):
        getattr(lib, name).argtypes = [c_int_p, c_int_p, c_double_p, c_int_p, c_double_p]
    for name in ("CvMTestPValBudget", "CvMTestCritValBudget"):
        getattr(lib, name).argtypes = [c_int_p, c_int_p, c_double_p, c_int_p, c_double_p, c_double_p, c_int_p]
    for name in ("CvMTestStat", "CvMTestPVal", "CvMTestCritVal", "CvMTestPValAsymp",
                 "CvMTestPValBudget", "CvMTestCritValBudget"):
        getattr(lib, name).restype = None
    return lib


def _find():
    """Return (ctypes.CDLL, path) for the first library found."""
    explicit = os.environ.get("QUORVANE_LIBRARY")
    if explicit:
        try:
            return ctypes.CDLL(explicit), explicit
        except OSError as error:
            raise OSError("QUORVANE_LIBRARY names %r, which cannot be loaded: %s" % (explicit, error)) from None
    for path, _ in _candidates():
        if os.path.exists(path):
            try:
                return ctypes.CDLL(path), path
            except OSError:
                continue
    system = ctypes.util.find_library("quorvane")
    for name in ([system] if system else []) + [_SONAME]:
        try:
            return ctypes.CDLL(name), name
        except OSError:
            continue
    raise OSError("the Quorvane library (%s) was not found: set QUORVANE_LIBRARY to its path, "
                  "or install it where the system loader finds it" % _SONAME)


def library():
    """Return the loaded library, loading it on first use."""
    global _library, _library_path
    with _lock:
        if _library is None:
            lib, path = _find()
            _library = _declare(lib)
            _library_path = path
        return _library


def library_path():
    """Return the path (or name) from which the library was loaded."""
    library()
    return _library_path
