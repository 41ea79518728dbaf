"""Progress of long calls, in tests done of all and, where the library
reports it (CvMTestBatchProgressWork), in the share of the planned work
done: a tqdm bar, a plain line on standard error, or the caller's function.

The library reports counts from its own threads; they are only stored there
and shown from the calling thread, between its waits for the library, so a
display never runs on a library thread and a Ctrl-C reaches it as usual.
The share of the work is what the bar and the line show and what their
estimate of the time left comes from: tests that fall back at once weigh
little, and one long tabulation moves the share as its rows finish.
"""

from __future__ import annotations

import sys
import time
from typing import Callable, Optional, Union

from . import _native
from ._convert import ArgumentTypeError

ProgressArgument = Union[None, bool, Callable[[int, int], object]]

# void (*QuorvaneWorkProgress)(int done, int total, int test, double work_done,
# double work_total, void* context): called from the library's threads, one
# at a time. One type for every user, so that the library's declaration and
# the callbacks agree.
WORK_PROGRESS = _native.WORK_PROGRESS


def check(progress):
    """The progress argument, checked: None, a bool or a callable."""
    if progress is None or isinstance(progress, bool) or callable(progress):
        return progress
    raise ArgumentTypeError("progress must be True, False, None or a function of (done, total), not %s"
                            % type(progress).__name__)


class Progress:
    """Counts of one call and their display. The library's callbacks
    (`callback` for CvMTestBatchProgress, `work_callback` for
    CvMTestBatchProgressWork) may be called from any thread; `show()` on the
    calling thread shows a change."""

    def __init__(self, progress: ProgressArgument, total: int, unit: str = "tests"):
        self.done, self.total = 0, total
        self.fraction: Optional[float] = None  # of the planned work done, once the library reports it
        self._shown = None
        self._callable: Optional[Callable[[int, int], object]] = None
        self._unit = unit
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
        # The C callbacks, kept alive for as long as this object.
        self.callback = _native.PROGRESS(self._from_library)
        self.work_callback = WORK_PROGRESS(self._from_library_work)

    @property
    def active(self) -> bool:
        return self._callable is not None or self._bar is not None or self._line is not None

    def _from_library(self, done, total, test, context):
        # Only stored: the display runs on the calling thread (see show).
        self.done, self.total = int(done), int(total)

    def _from_library_work(self, done, total, test, work_done, work_total, context):
        self.done, self.total = int(done), int(total)
        if work_total > 0 and work_done >= 0:
            self.fraction = min(1.0, work_done / work_total)

    def show(self):
        counts = (self.done, self.total)
        # The share in tenths of a percent: finer changes are not shown.
        share = None if self.fraction is None else round(1000 * self.fraction)
        if (counts, share) == self._shown:
            return
        changed = self._shown is None or counts != self._shown[0]
        self._shown = (counts, share)
        if self._callable is not None:
            if changed:
                self._callable(*counts)
        elif self._bar is not None:
            if self.fraction is None:
                self._bar.total = counts[1]
                self._bar.n = counts[0]
            else:
                # The bar measures the work, in percent, so that its rate and
                # its estimate of the time left follow the work.
                self._bar.total = 100
                self._bar.n = round(100 * self.fraction, 1)
                self._bar.set_postfix_str("%d/%d %s" % (counts[0], counts[1], self._unit), refresh=False)
            self._bar.refresh()
        elif self._line is not None:
            self._line.show(counts[0], counts[1], self.fraction)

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

    def show(self, done, total, fraction=None):
        self.text_now(done, total, fraction, time.monotonic() - self.start)

    @staticmethod
    def text(unit, done, total, fraction, elapsed):
        """The line for these figures: "quorvane: 3/40 tests, 12% done, 7 s,
        about 51 s left"; without a share of the work the time left comes
        from the tests."""
        text = "quorvane: %d/%d %s" % (done, total, unit)
        if fraction is not None and done < total:
            text += ", %d%% done, %.0f s" % (min(99, int(100 * fraction)), elapsed)
            if fraction > 0:
                text += ", about %.0f s left" % (elapsed * (1 - fraction) / fraction)
        else:
            text += ", %.0f s" % elapsed
            if 0 < done < total:
                text += ", about %.0f s left" % (elapsed * (total - done) / done)
        return text

    def text_now(self, done, total, fraction, elapsed):
        text = self.text(self.unit, done, total, fraction, elapsed)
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
