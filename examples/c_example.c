/*
 * The two-sample test from C: the statistic, its exact p-value under a
 * memory budget with the asymptotic p-value as the fallback, and the exact
 * critical value at the 5% level.
 *
 *   c_example X Y     X, Y: files of numbers, '#' starting a comment line
 */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <quorvane.h>

/* Reads the numbers of a file into a growing array; returns the count, or -1. */
static int read_numbers(const char* path, double** values) {
    FILE* f = fopen(path, "r");
    char line[4096];
    int count = 0, capacity = 0;
    if (f == NULL) return -1;
    *values = NULL;
    while (fgets(line, sizeof line, f) != NULL) {
        char* p = line;
        char* end;
        if (line[0] == '#') continue;
        for (;;) {
            double v = strtod(p, &end);
            if (end == p) break;
            if (count == capacity) {
                double* grown;
                capacity = capacity ? 2 * capacity : 64;
                grown = realloc(*values, (size_t)capacity * sizeof **values);
                if (grown == NULL) {
                    fclose(f);
                    return -1;
                }
                *values = grown;
            }
            (*values)[count++] = v;
            p = end;
        }
    }
    fclose(f);
    return count;
}

int main(int argc, char** argv) {
    double *x = NULL, *y = NULL;
    double t, p, alpha = 0.05, critical;
    double budget = 1024.0 * 1024.0 * 1024.0; /* 1 GiB for the exact tabulation */
    int m, n, one = 1, status;
    const char* method = "exact";

    if (argc != 3) {
        fprintf(stderr, "usage: %s X Y\n", argv[0]);
        return 2;
    }
    m = read_numbers(argv[1], &x);
    n = read_numbers(argv[2], &y);
    if (m <= 0 || n <= 0) {
        fprintf(stderr, "%s: cannot read two non-empty samples\n", argv[0]);
        return 2;
    }

    CvMTestStat(x, &m, y, &n, &t);
    CvMTestPValBudget(&m, &n, &t, &one, &budget, &p, &status);
    if (status == QUORVANE_STATUS_BUDGET || status == QUORVANE_STATUS_OUT_OF_RANGE) {
        CvMTestPValAsymp(&m, &n, &t, &one, &p);
        method = "asymptotic";
    }
    if (isnan(t) || isnan(p)) {
        fprintf(stderr, "%s: no result (status %d)\n", argv[0], status);
        return 2;
    }
    printf("sizes %d and %d\nstatistic %.17g\np-value %.17g (%s)\n", m, n, t, p, method);

    /* The exact critical value at the 5% level, without a budget. */
    CvMTestCritVal(&m, &n, &alpha, &one, &critical);
    if (!isnan(critical)) printf("5%% critical value %.17g: %s\n", critical, t >= critical ? "reject" : "accept");

    free(x);
    free(y);
    return 0;
}
