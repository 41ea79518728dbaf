// The command line's progress line: its estimate of the time left from the
// pace of the planned work over the latter half of the time, and the text it
// shows, on figures worked by hand.
#include <gtest/gtest.h>

#include <vector>

#include "progress_line.h"

namespace {

using qvcli::progress_line;
using qvcli::share_at;

TEST(ProgressLine, TimeLeftFromThePaceOfTheLatterHalf) {
    struct Case {
        const char* name;
        std::vector<share_at> history;
        double elapsed, want;  // want below 0: no estimate
    };
    const std::vector<Case> cases = {
        // From 10% at 4 s to 30% at 8 s: 5% a second, 70% left.
        {"the latter half's pace", {{1, 0.02}, {4, 0.1}, {8, 0.3}}, 8, 14},
        // No share reported by 3 s: the pace from 0 at 0 s.
        {"nothing before the half", {{5, 0.2}}, 6, 24},
        // Nothing more over the latter half: the average pace, 0.1 in 8 s.
        {"a stall falls back to the average", {{1, 0.1}, {8, 0.1}}, 8, 72},
        {"below 5% of the work", {{1, 0.01}, {2, 0.049}}, 2, -1},
        {"nothing reported", {}, 3, -1},
        {"all done", {{1, 0.5}, {2, 1.0}}, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double fraction = c.history.empty() ? -1.0 : c.history.back().fraction;
        const share_at earlier = progress_line::share_before(c.history, c.elapsed / 2);
        const double got = progress_line::time_left(c.elapsed, fraction, earlier);
        if (c.want < 0)
            EXPECT_LT(got, 0);
        else
            EXPECT_NEAR(got, c.want, 1e-9 * (1 + c.want));
    }
}

TEST(ProgressLine, TheLineShowsTheEstimate) {
    const std::vector<share_at> history = {{1, 0.02}, {4, 0.1}, {8, 0.3}};
    EXPECT_EQ(progress_line::text("testing", 3, 40, 8, 0.3, progress_line::share_before(history, 4)),
              "quorvane: testing: 3 of 40 tests, 30% done, 0:08 elapsed, about 0:14 left");
    // Below 5% of the work: the share and the time, no estimate.
    EXPECT_EQ(progress_line::text("testing", 1, 40, 3, 0.04, {}),
              "quorvane: testing: 1 of 40 tests, 4% done, 0:03 elapsed");
    // Without a share of the work, the estimate comes from the tests.
    EXPECT_EQ(progress_line::text("testing", 3, 40, 6), "quorvane: testing: 3 of 40 tests, 0:06 elapsed, about 1:14 left");
    EXPECT_EQ(progress_line::text("tabulating", 0, 1, 7, 0.25, {}),
              "quorvane: tabulating: 25% done, 0:07 elapsed, about 0:21 left");
}

}  // namespace
