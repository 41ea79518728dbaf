/* Loads the shared library by path, as a host would, looks the entry points
 * up by their plain names and checks the examples. */
#include <dlfcn.h>
#include <math.h>
#include <stdio.h>

/* Each check compares a result bit-for-value with a hand-worked one and counts mismatches in
   failures, so one run reports them all and the exit code follows from the total. Arguments go by
   pointer, sizes and counts included, so these types must match the library's entry points: dlsym
   checks no signature. */
typedef void (*StatFn)(const double*, const int*, const double*, const int*, double*);
typedef void (*PValFn)(const int*, const int*, const double*, const int*, double*);

static int failures = 0;

static void expect_equal(double got, double want, const char* what) {
    if (!(got == want)) {
        fprintf(stderr, "FAILED: %s: got %.17g, want %.17g\n", what, got, want);
        ++failures;
    }
}

static double stat(StatFn f, const double* x, int m, const double* y, int n) {
    /* A call that writes nothing leaves -1, which no expected statistic equals. */
    double r = -1;
    f(x, &m, y, &n, &r);
    return r;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
        return 2;
    }
    /* RTLD_NOW resolves undefined functions here, so a missing dependency fails at loading and not
       in a later call. */
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (lib == NULL) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    StatFn cvmStat = (StatFn)dlsym(lib, "CvMTestStat");
    PValFn cvmPVal = (PValFn)dlsym(lib, "CvMTestPVal");
    if (cvmStat == NULL || cvmPVal == NULL) {
        fprintf(stderr, "dlsym: CvMTestStat or CvMTestPVal not found\n");
        return 1;
    }

    const double zero[] = {0}, one[] = {1};
    expect_equal(stat(cvmStat, zero, 1, one, 1), 0.25, "{0}, {1}");
    const double a[] = {1, 2}, b[] = {3, 4, 5};
    /* 65 Unit with Unit = ((1/3 * 1/2) / 5) / 5, printed 0.4333333333333333 */
    const double u23 = ((1.0 / 3.0) * (1.0 / 2.0) / 5.0) / 5.0;
    expect_equal(stat(cvmStat, a, 2, b, 3), 65 * u23, "{1,2}, {3,4,5}");
    expect_equal(stat(cvmStat, b, 3, a, 2), 65 * u23, "{3,4,5}, {1,2}");
    expect_equal(65 * u23, 0.4333333333333333, "65 Unit as printed");
    const double c[] = {1, 3}, d[] = {2, 4};
    expect_equal(stat(cvmStat, c, 2, d, 2), 0.125, "{1,3}, {2,4}");
    const double e[] = {2}, f[] = {1, 3};
    /* 2 Unit with Unit = ((1/2 * 1/1) / 3) / 3 */
    const double r19 = stat(cvmStat, e, 1, f, 2);
    expect_equal(r19, 2 * (((1.0 / 2.0) * 1.0 / 3.0) / 3.0), "{2}, {1,3}");
    /* The line above repeats one order of rounding; this one allows for 1/9 itself rounding
       differently. */
    if (fabs(r19 - 1.0 / 9.0) > 1e-16) {
        fprintf(stderr, "FAILED: {2}, {1,3} is not 1/9: %.17g\n", r19);
        ++failures;
    }

    const int m = 2, n = 3, count = 2;
    double values[2] = {65 * u23, 1.0}, results[2] = {-1, -1};
    cvmPVal(&m, &n, values, &count, results);
    /* Only the two fully separated orderings of the 10 reach 65 units: 2/10 = 0.2. */
    expect_equal(results[0], 0.2, "P(T >= 65 Unit) at sizes 2, 3");
    expect_equal(results[1], 0.0, "P(T >= 1) at sizes 2, 3");
    const int two = 2;
    double half = 0.375;
    /* Input and output share one variable, so the value must be read before the result is stored;
       2 of 6 orderings reach 0.375. */
    cvmPVal(&two, &two, &half, &(int){1}, &half);
    expect_equal(half, 1.0 / 3.0, "P(T >= 0.375) at sizes 2, 2");

    dlclose(lib);
    if (failures == 0) printf("dlopen: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
