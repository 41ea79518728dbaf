/* Built against the installed library with pkg-config, as the README says,
 * and run with nothing on the loader path. Samples {1, 2} and {3, 4, 5}
 * separate completely: 2 of the C(5, 2) = 10 orders are as extreme, so the
 * p-value is 1/5; the statistic is 13/30. The library loaded must be the
 * version of the installed header. */
#include <math.h>
#include <stdio.h>

#include <quorvane.h>
#include <quorvane_version.h>

int main(void) {
    double x[] = {1, 2}, y[] = {3, 4, 5}, t, p, budget = 1 << 20;
    int m = 2, n = 3, one = 1, status = -1, version[3] = {-1, -1, -1};
    CvMTestStat(x, &m, y, &n, &t);
    CvMTestPValBudget(&m, &n, &t, &one, &budget, &p, &status);
    CvMTestVersion(version);
    printf("statistic %.17g\np-value %.17g\nstatus %d\nversion %d.%d.%d (header %s)\n", t, p, status, version[0],
           version[1], version[2], QUORVANE_VERSION_STRING);
    return fabs(t - 13.0 / 30.0) < 1e-15 && p == 0.2 && status == QUORVANE_STATUS_OK &&
                   version[0] == QUORVANE_VERSION_MAJOR && version[1] == QUORVANE_VERSION_MINOR &&
                   version[2] == QUORVANE_VERSION_PATCH
               ? 0
               : 1;
}
