/* The public header from a C translation unit: every exported function is
 * declared, links, and gives the documented results. */
#include <math.h>
#include <stdio.h>

#include "quorvane.h"

static int failures = 0;

static void expect(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

int main(void) {
    const double x[] = {1, 2}, y[] = {3, 4, 5};
    const int m = 2, n = 3;
    double t = -1;
    CvMTestStat(x, &m, y, &n, &t);
    expect(t == 0.4333333333333333, "statistic of {1,2} and {3,4,5}");

    double p = -1;
    const int one = 1;
    CvMTestPVal(&m, &n, &t, &one, &p);
    expect(p == 0.2, "p-value of that statistic at sizes 2, 3");

    const double alpha = 0.2;
    double crit = -1;
    CvMTestCritVal(&m, &n, &alpha, &one, &crit);
    expect(crit == t, "critical value at level 0.2 for sizes 2, 3");

    double asymp = -1;
    CvMTestPValAsymp(&m, &n, &t, &one, &asymp);
    expect(asymp >= 0.0 && asymp <= 1.0, "asymptotic p-value is a probability");

    const double none = 0;
    int status = -1;
    double pb = -1;
    CvMTestPValBudget(&m, &n, &t, &one, &none, &pb, &status);
    expect(status == QUORVANE_STATUS_OK && pb == p, "budgeted p-value without a budget");
    double cb = -1;
    CvMTestCritValBudget(&m, &n, &alpha, &one, &none, &cb, &status);
    expect(status == QUORVANE_STATUS_OK && cb == crit, "budgeted critical value without a budget");

    const int zero = 0;
    double r = 0;
    CvMTestStat(x, &zero, y, &n, &r);
    expect(isnan(r), "size 0 gives NaN");
    CvMTestPValBudget(&zero, &n, &t, &one, &none, &pb, &status);
    expect(status == QUORVANE_STATUS_BAD_SIZES && isnan(pb), "budgeted p-value with size 0");
    expect(QUORVANE_STATUS_OUT_OF_RANGE != QUORVANE_STATUS_BUDGET && QUORVANE_STATUS_NO_MEMORY != QUORVANE_STATUS_OK,
           "distinct status codes");

    if (failures == 0) printf("header from C: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
