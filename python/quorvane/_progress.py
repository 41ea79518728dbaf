"""Progress of long calls, in tests done of all and, where the library
reports it (CvMTestBatchProgressWork), in the share of the planned work
done: a tqdm bar, a plain line on standard error, or the caller's function.

The library reports counts from its own threads; they are only stored there
and shown from the calling thread, between its waits for the library, so a
display never runs on a library thread and a Ctrl-C reaches it as usual.
The share of the work is what the bar and the line show and what their
estimate of the time left comes from (time_left): tests that fall back at
once weigh little, and one long tabulation moves the share as its rows
finish.
"""

from __future__ import annotations

import bisect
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


# No estimate of the time left below this share of the work.
LEAST_SHARE = 0.05
# The shares kept for the estimate: at most one each this many seconds.
_HISTORY_STEP = 0.05


def time_left(elapsed, history):
    """The estimate of the seconds left after `elapsed` seconds, or None:
    `history` holds the (seconds, fraction) shares of the work reported so
    far, in time order. The pace is that of the latter half of the time,
    from the last share at or before elapsed / 2 (0 at 0 s when there is
    none) to the latest: the planned work runs faster than its early pace
    once every thread has its jobs, so the average pace from the start
    overstates the time left. Below LEAST_SHARE of the work there is no
    estimate; a pace of nothing over the latter half falls back to the
    average pace. The command line's progress line uses the same rule."""
    if not history or not elapsed > 0:
        return None
    fraction = history[-1][1]
    if not fraction >= LEAST_SHARE:
        return None
    k = bisect.bisect_right([t for t, _ in history], elapsed / 2)
    then, earlier = history[k - 1] if k else (0.0, 0.0)
    pace = (fraction - earlier) / (elapsed - then) if elapsed > then else 0.0
    if not pace > 0:
        pace = fraction / elapsed
    return max(0.0, (1 - fraction) / pace)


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
        # Tests counted before the library's call (the omnibus tests of a
        # batch): its counts come after them.
        self.before = 0
        self.fraction: Optional[float] = None  # of the planned work done, once the library reports it
        self.start = time.monotonic()
        self.history = []  # (seconds, fraction) as reported, for time_left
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
                # The bar shows the share done (of the planned work where the
                # library reports it, else of the tests); the postfix holds
                # the count of tests and the time left, which is ours
                # (time_left). No rate: a share per second means nothing.
                # Off a terminal the bar's last state stays, ended by a line
                # end, rather than being cleared by spaces.
                terminal = bool(getattr(sys.stderr, "isatty", lambda: False)())
                self._bar = tqdm(total=total, desc="quorvane", leave=not terminal,
                                 bar_format="{desc}: {percentage:3.0f}%|{bar}| [{elapsed}{postfix}]")
                self._bar.set_postfix_str("0/%d %s" % (total, unit), refresh=False)
        # The C callbacks, kept alive for as long as this object.
        self.callback = _native.PROGRESS(self._from_library)
        self.work_callback = WORK_PROGRESS(self._from_library_work)

    @property
    def active(self) -> bool:
        return self._callable is not None or self._bar is not None or self._line is not None

    def _from_library(self, done, total, test, context):
        # Only stored: the display runs on the calling thread (see show).
        self.done, self.total = self.before + int(done), self.before + int(total)

    def _from_library_work(self, done, total, test, work_done, work_total, context):
        self.done, self.total = self.before + int(done), self.before + int(total)
        if work_total > 0 and work_done >= 0:
            self.fraction = fraction = min(1.0, work_done / work_total)
            seconds = time.monotonic() - self.start
            if not self.history or seconds - self.history[-1][0] >= _HISTORY_STEP:
                self.history.append((seconds, fraction))
            else:
                self.history[-1] = (self.history[-1][0], fraction)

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
            postfix = "%d/%d %s" % (counts[0], counts[1], self._unit)
            if self.fraction is None:
                self._bar.total = counts[1]
                self._bar.n = counts[0]
            else:
                # The bar measures the work, in percent, so that it and the
                # estimate of the time left follow the work.
                self._bar.total = 100
                self._bar.n = round(100 * self.fraction, 1)
                left = time_left(time.monotonic() - self.start, list(self.history))
                if left is not None:
                    postfix += ", about %s left" % _clock(left)
            self._bar.set_postfix_str(postfix, refresh=False)
            self._bar.refresh()
        elif self._line is not None:
            self._line.show(counts[0], counts[1], self.fraction, list(self.history))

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

    def show(self, done, total, fraction=None, history=()):
        self.text_now(done, total, fraction, time.monotonic() - self.start, history)

    @staticmethod
    def text(unit, done, total, fraction, elapsed, history=()):
        """The line for these figures: "quorvane: 3/40 tests, 12% done, 7 s,
        about 51 s left", the time left by time_left from `history` (the
        shares reported, ending at `fraction`); without a share of the work
        the time left comes from the tests."""
        text = "quorvane: %d/%d %s" % (done, total, unit)
        if fraction is not None and done < total:
            text += ", %d%% done, %.0f s" % (min(99, int(100 * fraction)), elapsed)
            left = time_left(elapsed, list(history) or [(elapsed, fraction)])
            if left is not None:
                text += ", about %.0f s left" % left
        else:
            text += ", %.0f s" % elapsed
            if 0 < done < total:
                text += ", about %.0f s left" % (elapsed * (total - done) / done)
        return text

    def text_now(self, done, total, fraction, elapsed, history=()):
        text = self.text(self.unit, done, total, fraction, elapsed, history)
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


def _clock(seconds):
    """Seconds as m:ss, or h:mm:ss from an hour on."""
    s = int(seconds)
    return "%d:%02d:%02d" % (s // 3600, s // 60 % 60, s % 60) if s >= 3600 else "%d:%02d" % (s // 60, s % 60)
