/*
 * The two-sample test from C: the tie-aware statistic and its p-value by
 * the library's method rule (exact within a memory budget, else the
 * permutation test where values repeat or the asymptotic p-value), and,
 * for samples without repeated values, the exact critical value at the 5%
 * level. Equal values form one block, so the answer does not depend on the
 * order of the values or of the two files.
 *
 *   c_example X Y     X, Y: files of numbers, '#' starting a comment line
 */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <quorvane.h>

/* Reads the numbers of a file into a growing array; returns the count, or -1
 * after naming the file and line of anything that is not a number. */
static int read_numbers(const char* path, double** values) {
    FILE* f = fopen(path, "r");
    char line[4096];
    int count = 0, capacity = 0, number = 0;
    *values = NULL;
    if (f == NULL) {
        perror(path);
        return -1;
    }
    while (fgets(line, sizeof line, f) != NULL) {
        char* p = line;
        char* end;
        ++number;
        if (strchr(line, '\n') == NULL && !feof(f)) {
            fprintf(stderr, "%s:%d: line too long\n", path, number);
            fclose(f);
            return -1;
        }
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
        p += strspn(p, " \t\r\n");
        if (*p != '\0') {
            fprintf(stderr, "%s:%d: not a number: %.20s\n", path, number, p);
            fclose(f);
            return -1;
        }
    }
    fclose(f);
    return count;
}

int main(int argc, char** argv) {
    double *x = NULL, *y = NULL;
    double alpha = 0.05, critical;
    double budget = 1024.0 * 1024.0 * 1024.0; /* 1 GiB for the exact tabulation */
    double seconds = 0.0;                      /* no time limit */
    double r[3];                               /* statistic, p-value, its standard error */
    int m, n, one = 1, distinct, used, status;
    int method = QUORVANE_METHOD_AUTO, threads = 0, resamples = 100000, seed = 0;
    char word[QUORVANE_METHOD_WORD_CAPACITY];
    int capacity = (int)sizeof word;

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
    CvMTestTwoSample(x, &m, y, &n, &method, &budget, &seconds, &threads, &resamples, &seed, NULL, r, &distinct,
                     &used, &status);
    if (used == QUORVANE_METHOD_NONE) {
        fprintf(stderr, "%s: no result (status %d)\n", argv[0], status);
        return 2;
    }
    CvMTestMethodText(&used, word, &capacity);
    printf("sizes %d and %d\nstatistic %.17g\np-value %.17g (%s)\n", m, n, r[0], r[1], word);

    /* The exact critical value at the 5% level of the null without ties. */
    if (distinct == m + n) {
        CvMTestCritVal(&m, &n, &alpha, &one, &critical);
        if (!isnan(critical))
            printf("5%% critical value %.17g: %s\n", critical, r[0] >= critical ? "reject" : "accept");
    }
    free(x);
    free(y);
    return 0;
}
