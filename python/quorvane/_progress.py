"""Progress of long calls, in tests done of all: a tqdm bar, a plain line on
standard error, or the caller's function.

The library reports counts from its own threads; they are only stored there
and shown from the calling thread, between its waits for the library, so a
display never runs on a library thread and a Ctrl-C reaches it as usual.
"""

from __future__ import annotations

import sys
import time
from typing import Callable, Optional, Union

from . import _native
from ._convert import ArgumentTypeError

ProgressArgument = Union[None, bool, Callable[[int, int], object]]


def check(progress):
    """The progress argument, checked: None, a bool or a callable."""
    if progress is None or isinstance(progress, bool) or callable(progress):
        return progress
    raise ArgumentTypeError("progress must be True, False, None or a function of (done, total), not %s"
                            % type(progress).__name__)


class Progress:
    """Counts of one call and their display. `report(done, total)` may be
    called from any thread; `show()` on the calling thread shows a change."""

    def __init__(self, progress: ProgressArgument, total: int, unit: str = "tests"):
        self.done, self.total = 0, total
        self._shown = None
        self._callable: Optional[Callable[[int, int], object]] = None
        self._bar = None
        self._line = None
        if callable(progress) and not isinstance(progress, bool):
            self._callable = progress
        elif progress:
            try:
                from tqdm import tqdm
            except ImportError:
                self._line = _Line(unit)
            else:
                self._bar = tqdm(total=total, unit=unit[:-1] if unit.endswith("s") else unit, desc="quorvane",
                                 leave=False)
        # The C callback, kept alive for as long as this object.
        self.callback = _native.PROGRESS(self._from_library)

    @property
    def active(self) -> bool:
        return self._callable is not None or self._bar is not None or self._line is not None

    def _from_library(self, done, total, test, context):
        # Only stored: the display runs on the calling thread (see show).
        self.done, self.total = int(done), int(total)

    def show(self):
        counts = (self.done, self.total)
        if counts == self._shown:
            return
        self._shown = counts
        if self._callable is not None:
            self._callable(*counts)
        elif self._bar is not None:
            self._bar.total = counts[1]
            self._bar.n = counts[0]
            self._bar.refresh()
        elif self._line is not None:
            self._line.show(*counts)

    def close(self):
        """Ends the display: the bar and the line are cleared."""
        if self._bar is not None:
            self._bar.close()
            self._bar = None
        if self._line is not None:
            self._line.close()
            self._line = None


class _Line:
    """One line on standard error, rewritten in place on a terminal and
    cleared at the end; elsewhere one line when the count is complete."""

    def __init__(self, unit):
        self.unit = unit
        self.start = time.monotonic()
        self.stream = sys.stderr
        self.terminal = bool(getattr(self.stream, "isatty", lambda: False)())
        self.width = 0

    def show(self, done, total):
        elapsed = time.monotonic() - self.start
        text = "quorvane: %d/%d %s, %.0f s" % (done, total, self.unit, elapsed)
        if 0 < done < total:
            text += ", about %.0f s left" % (elapsed * (total - done) / done)
        if self.terminal:
            self.stream.write("\r" + text.ljust(self.width))
            self.width = len(text)
            self.stream.flush()
        elif done == total:
            self.stream.write(text + "\n")
            self.stream.flush()

    def close(self):
        if self.terminal and self.width:
            self.stream.write("\r" + " " * self.width + "\r")
            self.stream.flush()
