/* CvMTestPValPermutationLimits from C: without limits the answer of
 * CvMTestPValPermutation; with a time limit far below what the resamples
 * asked for take (2e9 resamples run for hours), the answer of the first R'
 * resamples, which CvMTestPValPermutation with R' gives bit for bit; a flag
 * set before the call cancels it; bad input as documented. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "quorvane.h"

static int failures = 0;

static void expect(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

/* Bitwise, so even a difference in the last bit or in the sign of zero fails. */
static int same(double a, double b) { return memcmp(&a, &b, sizeof a) == 0; }

int main(void) {
    double x[60], y[60];
    /* Small whole numbers, 0 to 12 in x and 2 to 12 in y, so 60 values per sample give many ties.
       For i = 2 they are 14 % 13 = 1 and 10 % 11 + 2 = 12. */
    for (int i = 0; i < 60; ++i) {
        x[i] = (double)((i * 7) % 13);
        y[i] = (double)((i * 5) % 11 + 2);
    }
    const int m = 60, n = 60, seed = 11, threads = 2;
    double limited[3], plain[2];
    int status = -1;

    const int r = 3000;
    CvMTestPValPermutationLimits(x, &m, y, &n, &r, &seed, &threads, NULL, NULL, limited, &status);
    CvMTestPValPermutation(x, &m, y, &n, &r, &seed, &threads, plain);
    expect(status == QUORVANE_STATUS_OK && limited[2] == r, "no limit: every resample counted");
    expect(same(limited[0], plain[0]) && same(limited[1], plain[1]), "no limit: the p-value of the plain call");

    /* Close to the largest 32-bit int, 2147483647, but still within it. */
    const int many = 2000000000;
    const double tenth = 0.1;
    CvMTestPValPermutationLimits(x, &m, y, &n, &many, &seed, &threads, &tenth, NULL, limited, &status);
    /* How many resamples fit depends on the machine, so only the bounds of R' are checked. */
    expect(status == QUORVANE_STATUS_TIME_LIMIT && limited[2] >= 1 && limited[2] < many, "time limit: R' < R");
    /* The conversion is exact, as a double holds whole numbers of this size without rounding. The
       rerun keeps seed and threads, so only the number of resamples differs. */
    const int counted = (int)limited[2];
    CvMTestPValPermutation(x, &m, y, &n, &counted, &seed, &threads, plain);
    expect(same(limited[0], plain[0]) && same(limited[1], plain[1]), "time limit: the answer of R' resamples");

    int flag = 0;
    __atomic_store_n(&flag, 1, __ATOMIC_RELAXED);
    /* No time limit is given, so only the flag can end this call early. */
    CvMTestPValPermutationLimits(x, &m, y, &n, &many, &seed, &threads, NULL, &flag, limited, &status);
    expect(status == QUORVANE_STATUS_CANCELLED && isnan(limited[0]) && isnan(limited[2]), "a set flag cancels");

    /* The sizes in the third and fifth rows far exceed the 60 values in x and y, so they must be
       refused before the samples are read. The fifth sum, 1999999999, still fits 32 bits and so
       gets a different status from the third. */
    static const struct {
        int m, n, resamples;
        int status;
        const char* what;
    } bad[] = {
        {0, 60, 100, QUORVANE_STATUS_BAD_SIZES, "size 0"},
        {60, -1, 100, QUORVANE_STATUS_BAD_SIZES, "a negative size"},
        {2147483647, 1, 100, QUORVANE_STATUS_BAD_SIZES, "a sum beyond 32 bits"},
        {60, 60, 0, QUORVANE_STATUS_BAD_ARGUMENT, "no resamples"},
        {1000000000, 999999999, 100, QUORVANE_STATUS_OUT_OF_RANGE, "a statistic beyond 128 bits"},
    };
    for (size_t i = 0; i < sizeof bad / sizeof bad[0]; ++i) {
        CvMTestPValPermutationLimits(x, &bad[i].m, y, &bad[i].n, &bad[i].resamples, &seed, &threads, NULL, NULL,
                                     limited, &status);
        expect(status == bad[i].status && isnan(limited[0]) && isnan(limited[1]) && isnan(limited[2]), bad[i].what);
    }
    double with_nan[60];
    /* A copy keeps x intact; the NaN sits inside the sample, so checking just its ends would miss
       it. */
    memcpy(with_nan, x, sizeof x);
    with_nan[17] = NAN;
    CvMTestPValPermutationLimits(with_nan, &m, y, &n, &r, &seed, &threads, NULL, NULL, limited, &status);
    expect(status == QUORVANE_STATUS_BAD_ARGUMENT && isnan(limited[0]), "a NaN in a sample");

    if (failures == 0) printf("permutation within limits: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
