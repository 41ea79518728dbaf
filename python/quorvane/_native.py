"""Locating and loading the Quorvane shared library through ctypes, and
calling it so that Ctrl-C stops a long call."""

import ctypes
import ctypes.util
import os
import re
import threading

_SONAME = "libquorvane.so.4"
_NAMES = (_SONAME, "libquorvane.so")

STATUS_OK = 0
STATUS_BAD_SIZES = 1
STATUS_OUT_OF_RANGE = 2
STATUS_BUDGET = 3
STATUS_NO_MEMORY = 4
STATUS_INTERNAL = 5
STATUS_CANCELLED = 6
STATUS_TIME_LIMIT = 7
STATUS_BAD_ARGUMENT = 8

METHOD_NONE = -1
METHOD_AUTO = 0
METHOD_EXACT = 1
METHOD_PERMUTATION = 2
METHOD_ASYMPTOTIC = 3

ADJUST_HOLM = 1
ADJUST_BH = 2

# How long the main thread waits on a worker at a time; a Ctrl-C is seen
# within one slice.
WAIT_SLICE = 0.02

_lock = threading.Lock()
_library = None
_library_path = None

_I = ctypes.POINTER(ctypes.c_int)
_D = ctypes.POINTER(ctypes.c_double)

# void (*QuorvaneProgress)(int done, int total, int test, void* context):
# called from the library's threads, one at a time.
PROGRESS = ctypes.CFUNCTYPE(None, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_void_p)
WORK_PROGRESS = ctypes.CFUNCTYPE(None, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_double, ctypes.c_double,
                                 ctypes.c_void_p)

# name: argument types. Every function returns nothing.
_SIGNATURES = {
    "CvMTestStat": [_D, _I, _D, _I, _D],
    "CvMTestPVal": [_I, _I, _D, _I, _D],
    "CvMTestCritVal": [_I, _I, _D, _I, _D],
    "CvMTestPValAsymp": [_I, _I, _D, _I, _D],
    "CvMTestPValBudget": [_I, _I, _D, _I, _D, _D, _I],
    "CvMTestCritValBudget": [_I, _I, _D, _I, _D, _D, _I],
    "CvMTestStatTies": [_D, _I, _D, _I, _D],
    "CvMTestPValTiesBudget": [_D, _I, _D, _I, _D, _I, _D, _D, _I],
    "CvMTestCritValAsymp": [_I, _I, _D, _I, _D],
    "CvMTestTwoSample": [_D, _I, _D, _I, _I, _D, _D, _I, _I, _I, _I, _D, _I, _I, _I],
    "CvMTestPValAuto": [_I, _I, _D, _I, _I, _D, _D, _I, _I, _D, _I, _I],
    "CvMTestCritValAuto": [_I, _I, _D, _I, _I, _D, _D, _I, _I, _D, _D, _I, _I],
    "CvMTestKSample": [_D, _I, _I, _I, _D, _D, _I, _I, _I, _I, _D, _I, _I, _I],
    "CvMTestBatch": [_D, _I, _I, _I, _D, _D, _I, _I, _I, _I, _D, _I],
    "CvMTestBatchProgress": [_D, _I, _I, _I, _D, _D, _I, _I, _I, _I, PROGRESS, ctypes.c_void_p, _D, _I],
    "CvMTestBatchProgressWork": [_D, _I, _I, _I, _D, _D, _I, _I, _I, _I, WORK_PROGRESS, ctypes.c_void_p, _D, _I],
    "CvMTestBatchPlan": [_D, _I, _I, _I, _D, _I, _I, _D, _I],
    "CvMTestNullDistTies": [_D, _I, _D, _I, _I, _D, _D, _D, _I, _I],
    "CvMTestNullTails": [_D, _I, _D, _I, _D, _I, _D, _I, _I, _D, _I],
    "CvMTestAdjust": [_D, _I, _I, _D],
    "CvMTestVersion": [_I],
}


def _candidates():
    """Yield the paths where the library is looked for, in order."""
    package_dir = os.path.dirname(os.path.abspath(__file__))
    parent = os.path.dirname(package_dir)
    # An installed package carries its library beside its modules.
    for directory in (package_dir, parent):
        for name in _NAMES:
            yield os.path.join(directory, name)
    # The source tree keeps the package in python/; its default build
    # directory is build/ at the top.
    top = os.path.dirname(parent)
    for name in _NAMES:
        yield os.path.join(top, "build", name)


def _declare(lib):
    """Attach the argument types of the exported functions that the library
    has. A library older than this module lacks some; calling one of those
    raises a clear error (see `function`)."""
    for name, argtypes in _SIGNATURES.items():
        try:
            function = getattr(lib, name)
        except AttributeError:
            continue
        function.argtypes = argtypes
        function.restype = None
    return lib


def _find():
    """Return (ctypes.CDLL, path) for the first library found."""
    explicit = os.environ.get("QUORVANE_LIBRARY")
    if explicit:
        try:
            return ctypes.CDLL(explicit), explicit
        except OSError as error:
            raise OSError("QUORVANE_LIBRARY names %r, which cannot be loaded: %s" % (explicit, error)) from None
    for path in _candidates():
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
    raise OSError("the Quorvane library (%s) was not found: install the package with pip, set "
                  "QUORVANE_LIBRARY to its path, or install it where the system loader finds it" % _SONAME)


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


def function(name):
    """The exported function `name` of the loaded library."""
    lib = library()
    try:
        return getattr(lib, name)
    except AttributeError:
        raise RuntimeError("the Quorvane library at %s has no function %s: it is older than this module"
                           % (library_path(), name)) from None


def version():
    """(major, minor, patch) of the loaded library."""
    out = (ctypes.c_int * 3)()
    function("CvMTestVersion")(out)
    return tuple(out)


def call(name, *args, cancel=None, poll=None):
    """Call the exported function `name` with `args` in a worker thread.

    The main thread waits in short slices, so a Ctrl-C reaches it at once.
    Then `cancel` (a ctypes.c_int whose address the call was given) is set,
    the main thread waits until the worker has returned (the library stops
    soon after it sees the flag; the caller's buffers stay alive and in use
    until then) and KeyboardInterrupt is raised.

    `poll`, when given, is called on the calling thread after every slice
    and once at the end (to show progress); an exception it raises stops the
    call as a Ctrl-C does and is raised once the worker has returned.

    The worker signals its end through a lock and a list it appends to,
    rather than through Thread.join, whose state an interrupted join can
    leave wrong (the thread then looks finished while it runs).
    """
    target = function(name)
    failure, ended = [], []
    running = threading.Lock()
    running.acquire()

    def run():
        try:
            target(*args)
        except BaseException as error:  # an argument ctypes cannot convert
            failure.append(error)
        finally:
            ended.append(True)
            running.release()

    worker = threading.Thread(target=run, name="quorvane " + name, daemon=True)
    worker.start()
    try:
        while not running.acquire(timeout=WAIT_SLICE):
            if poll is not None:
                poll()
        if poll is not None:
            poll()
    except BaseException:
        # The worker appends to `ended` once the library has returned; the
        # lock may already be ours when the interrupt came after it.
        if cancel is not None:
            cancel.value = 1
        while not ended:
            try:
                running.acquire(timeout=WAIT_SLICE)
            except KeyboardInterrupt:
                pass
        raise
    if failure:
        raise failure[0]


def package_version():
    """The version of the CMake project: written into _version.py when the
    package is built, read from the checkout's CMakeLists.txt otherwise."""
    try:
        from ._version import version
        return version
    except ImportError:
        pass
    top = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    try:
        with open(os.path.join(top, "CMakeLists.txt"), encoding="utf-8") as f:
            match = re.search(r"project\(\s*Quorvane\s+VERSION\s+([0-9]+(?:\.[0-9]+)*)", f.read())
        if match:
            return match.group(1)
    except OSError:
        pass
    return "unknown"


# ---------------------------------------------------------------- arguments

def int_ref(value):
    """The address of a C int holding `value`."""
    return ctypes.byref(ctypes.c_int(value))


def double_ref(value):
    """The address of a C double holding `value`."""
    return ctypes.byref(ctypes.c_double(value))


def ints(count):
    """A zeroed buffer of `count` C ints (numpy when there)."""
    try:
        import numpy as np
    except ImportError:
        return (ctypes.c_int * max(count, 1))()
    return np.zeros(count, dtype=np.intc)


def int_pointer(buffer):
    """An `int *` to the data of a buffer from `ints`."""
    if hasattr(buffer, "ctypes"):
        return buffer.ctypes.data_as(ctypes.POINTER(ctypes.c_int))
    return ctypes.cast(buffer, ctypes.POINTER(ctypes.c_int))
