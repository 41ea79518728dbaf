/* Built against the installed library with pkg-config. Samples {1, 2} and
 * {3, 4, 5} separate completely: 2 of the C(5, 2) = 10 orders are as extreme,
 * so the p-value is 1/5; the statistic is 13/30. */
#include <math.h>
#include <stdio.h>

#include <quorvane.h>

int main(void) {
    double x[] = {1, 2}, y[] = {3, 4, 5}, t, p, budget = 1 << 20;
    int m = 2, n = 3, one = 1, status = -1;
    CvMTestStat(x, &m, y, &n, &t);
    CvMTestPValBudget(&m, &n, &t, &one, &budget, &p, &status);
    printf("statistic %.17g\np-value %.17g\nstatus %d\n", t, p, status);
    return fabs(t - 13.0 / 30.0) < 1e-15 && p == 0.2 && status == QUORVANE_STATUS_OK ? 0 : 1;
}
