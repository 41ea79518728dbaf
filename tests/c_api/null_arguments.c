/* Null pointers handed to every exported function: a null optional scalar
 * (method, budget, seconds, threads, resamples, seed, cancel) reads as its
 * default, so the call answers as with the default spelled out; a null that
 * the call needs gives the documented NaN and status; nothing crashes. Each
 * case calls one function with one null and checks against the same call
 * with every address given. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "quorvane.h"

/* The value 2 occurs twice in X and once in Y, so the functions that take the samples meet a tie
   within a sample and across both. M and N must stay equal to the array lengths. */
static const double X[] = {1, 2, 2, 7}, Y[] = {3, 2, 5, 6, 8};
static const int M = 4, N = 5, ONE = 1, TWO = 2, ZERO = 0;
static const double T[] = {0.3, 0.1}, ALPHA[] = {0.05, 0.2};
/* Zero is the spelled-out form of no budget and no time limit, against which a null is compared. */
static const double NO_LIMIT = 0;
/* ALL is passed as the thread count; it is the spelled-out default for a null there. */
static const int AUTO = QUORVANE_METHOD_AUTO, PERMUTATION = QUORVANE_METHOD_PERMUTATION, ALL = 0;
/* RESAMPLES and SEED are the defaults that the two-sample case spells out, so they must follow the
   library's defaults. */
static const int RESAMPLES = 100000, SEED = 0, HOLM = QUORVANE_ADJUST_HOLM;

/* Compares bits, which is stricter than ==: 0.0 and -0.0 differ, while two NaNs with the same bits
   are equal. A case that must rule out NaN on both sides needs its own isnan check. */
static int same(double a, double b) { return memcmp(&a, &b, sizeof a) == 0; }
static int nan2(const double* r) { return isnan(r[0]) && isnan(r[1]); }

/* Each case returns 1 when the call behaved as documented. */
typedef int (*Case)(void);

/* There is no output to inspect, so returning from both calls is the whole check. */
static int stat_null_result(void) {
    CvMTestStat(X, &M, Y, &N, NULL);
    CvMTestStatTies(X, &M, Y, &N, NULL);
    return 1;
}
static int stat_null_size_or_sample(void) {
    /* Zero is not NaN, so each cell passes only if its call wrote to it. */
    double a = 0, b = 0, c = 0, d = 0;
    CvMTestStat(X, NULL, Y, &N, &a);
    CvMTestStat(NULL, &M, Y, &N, &b);
    CvMTestStatTies(X, &M, Y, NULL, &c);
    CvMTestStatTies(X, &M, NULL, &N, &d);
    return isnan(a) && isnan(b) && isnan(c) && isnan(d);
}
static int stat_null_sample_of_size_zero(void) {
    /* Size 0 is bad sizes, whatever the sample pointer: NaN. */
    double a = 0;
    CvMTestStat(NULL, &ZERO, Y, &N, &a);
    return isnan(a);
}
/* The first five calls share r and must leave its -1 entries alone, since without a count the
   length of the array is unknown. The last five have a count but nowhere to write, and pass by
   returning. */
static int vectors_null_count_or_results(void) {
    double r[2] = {-1, -1};
    CvMTestPVal(&M, &N, T, NULL, r);
    CvMTestCritVal(&M, &N, ALPHA, NULL, r);
    CvMTestPValAsymp(&M, &N, T, NULL, r);
    CvMTestCritValAsymp(&M, &N, ALPHA, NULL, r);
    CvMTestPValTies(X, &M, Y, &N, T, NULL, r);
    CvMTestPVal(&M, &N, T, &TWO, NULL);
    CvMTestCritVal(&M, &N, ALPHA, &TWO, NULL);
    CvMTestPValAsymp(&M, &N, T, &TWO, NULL);
    CvMTestCritValAsymp(&M, &N, ALPHA, &TWO, NULL);
    CvMTestPValTies(X, &M, Y, &N, T, &TWO, NULL);
    return r[0] == -1 && r[1] == -1; /* nothing written without a count */
}
/* Count and results are both given here, so the call knows how much to fill: both entries must
   become NaN, whichever input is missing. */
static int vectors_null_inputs(void) {
    double a[2], b[2], c[2], d[2], e[2], f[2], g[2];
    CvMTestPVal(NULL, &N, T, &TWO, a);
    CvMTestCritVal(&M, &N, NULL, &TWO, b);
    CvMTestPValAsymp(&M, NULL, T, &TWO, c);
    CvMTestCritValAsymp(&M, &N, NULL, &TWO, d);
    CvMTestPValTies(X, &M, Y, &N, NULL, &TWO, e);
    CvMTestPValTies(NULL, &M, Y, &N, T, &TWO, f);
    CvMTestPValTies(X, &M, Y, NULL, T, &TWO, g);
    return nan2(a) && nan2(b) && nan2(c) && nan2(d) && nan2(e) && nan2(f) && nan2(g);
}
/* Runs each function twice, with a null budget and with an explicit zero, and asks for equal
   status and bits, both without and with the samples' ties. */
static int budget_null_budget_is_none(void) {
    double a[2], b[2];
    int s1 = -1, s2 = -1;
    CvMTestPValBudget(&M, &N, T, &TWO, NULL, a, &s1);
    CvMTestPValBudget(&M, &N, T, &TWO, &NO_LIMIT, b, &s2);
    double c[2], d[2];
    int s3 = -1, s4 = -1;
    CvMTestPValTiesBudget(X, &M, Y, &N, T, &TWO, NULL, c, &s3);
    CvMTestPValTiesBudget(X, &M, Y, &N, T, &TWO, &NO_LIMIT, d, &s4);
    return s1 == QUORVANE_STATUS_OK && s2 == s1 && same(a[0], b[0]) && same(a[1], b[1]) && s3 == QUORVANE_STATUS_OK &&
           s4 == s3 && same(c[0], d[0]) && same(c[1], d[1]);
}
static int budget_null_status_still_answers(void) {
    double a[2], b[2], crit[2], probs[2], direct[2];
    int s = -1;
    /* The reference for this call is the function that takes no budget and reports no status, so
       the values alone must agree. */
    CvMTestPValBudget(&M, &N, T, &TWO, &NO_LIMIT, a, NULL);
    CvMTestPVal(&M, &N, T, &TWO, b);
    /* Compared with the function that returns no probabilities, so asking for them must not change
       the critical values. */
    CvMTestCritValProb(&M, &N, ALPHA, &TWO, &NO_LIMIT, crit, probs, NULL);
    CvMTestCritValBudget(&M, &N, ALPHA, &TWO, &NO_LIMIT, direct, &s);
    /* The isnan check is needed because same would also accept two identical NaNs. */
    return same(a[0], b[0]) && same(a[1], b[1]) && !isnan(a[0]) && same(crit[0], direct[0]) &&
           same(crit[1], direct[1]) && s == QUORVANE_STATUS_OK;
}
/* Tells the two refusals apart: a null size is reported as bad sizes, while null results,
   probabilities, samples, values or count are a bad argument. */
static int budget_null_results_or_sizes(void) {
    double a[2], p[2];
    int s1 = -1, s2 = -1, s3 = -1, s4 = -1, s5 = -1, s6 = -1;
    CvMTestPValBudget(&M, &N, T, &TWO, &NO_LIMIT, NULL, &s1);
    CvMTestCritValBudget(NULL, &N, ALPHA, &TWO, &NO_LIMIT, a, &s2);
    /* This call reuses a, already filled by the refused call before it, so the final check asks
       for NaN after both. */
    CvMTestCritValProb(&M, &N, ALPHA, &TWO, &NO_LIMIT, a, NULL, &s3);
    CvMTestPValTiesBudget(X, &M, NULL, &N, T, &TWO, &NO_LIMIT, p, &s4);
    CvMTestPValBudget(&M, &N, NULL, &TWO, &NO_LIMIT, p, &s5);
    CvMTestPValBudget(&M, &N, T, NULL, &NO_LIMIT, p, &s6);
    return s1 == QUORVANE_STATUS_BAD_ARGUMENT && s2 == QUORVANE_STATUS_BAD_SIZES && nan2(a) &&
           s3 == QUORVANE_STATUS_BAD_ARGUMENT && s4 == QUORVANE_STATUS_BAD_ARGUMENT &&
           s5 == QUORVANE_STATUS_BAD_ARGUMENT && s6 == QUORVANE_STATUS_BAD_ARGUMENT && nan2(p);
}
/* Checks that the number of support points can be asked for without arrays, and that a failed call
   reports a count of 0 instead. */
static int null_dist_nulls(void) {
    int count = -1, status = -1, c2 = -1, s2 = -1, c3 = -1, s3 = -1;
    double v[64], p[64];
    const int cap = 64;
    CvMTestNullDist(&M, &N, NULL, NULL, NULL, NULL, &count, &status); /* null capacity: the count alone */
    /* The same question with capacity and budget spelled out as zero; count and status must match
       the call above. */
    CvMTestNullDist(&M, &N, &ZERO, &NO_LIMIT, NULL, NULL, &c2, &s2);
    /* Room for values but none for probabilities is refused as a whole: the count is 0 and the
       values start with NaN. */
    CvMTestNullDist(&M, &N, &cap, &NO_LIMIT, v, NULL, &c3, &s3);
    int c4 = -1, s4 = -1;
    CvMTestNullDistTies(NULL, &M, Y, &N, &cap, &NO_LIMIT, v, p, &c4, &s4);
    /* With count and status null too, nothing can be reported, so this call passes by returning. */
    CvMTestNullDist(NULL, &N, &cap, &NO_LIMIT, v, p, NULL, NULL);
    return status == QUORVANE_STATUS_OK && s2 == status && count == c2 && count > 0 &&
           s3 == QUORVANE_STATUS_BAD_ARGUMENT && c3 == 0 && isnan(v[0]) && s4 == QUORVANE_STATUS_BAD_ARGUMENT &&
           c4 == 0;
}
/* Compares a call whose five optional scalars are null with one that spells out four of them; the
   cancellation flag stays null in both. At sizes 4 and 5 the default rule has to choose the exact
   method. */
static int auto_null_optional_scalars(void) {
    double a[2], b[2], pa[2], pb[2];
    int ua = -1, sa = -1, ub = -1, sb = -1;
    CvMTestPValAuto(&M, &N, T, &TWO, NULL, NULL, NULL, NULL, NULL, a, &ua, &sa);
    CvMTestPValAuto(&M, &N, T, &TWO, &AUTO, &NO_LIMIT, &NO_LIMIT, &ALL, NULL, b, &ub, &sb);
    int uc = -1, sc = -1, ud = -1, sd = -1;
    /* pa receives the critical values and pb their probabilities; qa and qb are their counterparts
       below. */
    CvMTestCritValAuto(&M, &N, ALPHA, &TWO, NULL, NULL, NULL, NULL, NULL, pa, pb, &uc, &sc);
    double qa[2], qb[2];
    CvMTestCritValAuto(&M, &N, ALPHA, &TWO, &AUTO, &NO_LIMIT, &NO_LIMIT, &ALL, NULL, qa, qb, &ud, &sd);
    return ua == QUORVANE_METHOD_EXACT && ua == ub && sa == sb && same(a[0], b[0]) && same(a[1], b[1]) && uc == ud &&
           sc == sd && same(pa[0], qa[0]) && same(pb[1], qb[1]);
}
/* A refused call reports NONE as the method used, along with the reason in the status. */
static int auto_null_needed(void) {
    double a[2], p[2];
    int u1 = -1, s1 = -1, u2 = -1, s2 = -1, u3 = -1, s3 = -1;
    CvMTestPValAuto(&M, &N, T, &TWO, NULL, NULL, NULL, NULL, NULL, NULL, &u1, &s1);
    CvMTestCritValAuto(&M, &N, ALPHA, &TWO, NULL, NULL, NULL, NULL, NULL, a, NULL, &u2, &s2);
    CvMTestPValAuto(&M, NULL, T, &TWO, NULL, NULL, NULL, NULL, NULL, p, &u3, &s3);
    /* Has to come after the call with the null size: it reuses p, and the number expected in p[0]
       shows that an answer is given even when method and status are not wanted. */
    CvMTestPValAuto(&M, &N, T, &TWO, NULL, NULL, NULL, NULL, NULL, p, NULL, NULL);
    return u1 == QUORVANE_METHOD_NONE && s1 == QUORVANE_STATUS_BAD_ARGUMENT && u2 == QUORVANE_METHOD_NONE &&
           s2 == QUORVANE_STATUS_BAD_ARGUMENT && nan2(a) && u3 == QUORVANE_METHOD_NONE &&
           s3 == QUORVANE_STATUS_BAD_SIZES && !isnan(p[0]);
}
static int two_sample_nulls(void) {
    double a[3], b[3], c[3];
    int da = -1, ua = -1, sa = -1, db = -1, ub = -1, sb = -1, dc = -1, uc = -1, sc = -1;
    CvMTestTwoSample(X, &M, Y, &N, NULL, NULL, NULL, NULL, NULL, NULL, NULL, a, &da, &ua, &sa);
    CvMTestTwoSample(X, &M, Y, &N, &AUTO, &NO_LIMIT, &NO_LIMIT, &ALL, &RESAMPLES, &SEED, NULL, b, &db, &ub, &sb);
    CvMTestTwoSample(NULL, &M, Y, &N, NULL, NULL, NULL, NULL, NULL, NULL, NULL, c, &dc, &uc, &sc);
    int ud = -1, sd = -1, ue = -1, se = -1;
    double e[3];
    /* Both results and distinct count are null, yet method and status are still reported. */
    CvMTestTwoSample(X, &M, Y, &N, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, &ud, &sd);
    CvMTestTwoSample(X, NULL, Y, &N, NULL, NULL, NULL, NULL, NULL, NULL, NULL, e, NULL, &ue, &se);
    /* Writes into a once more before the comparison with b, so an answer that changed when the
       three outputs are null would show up there. */
    CvMTestTwoSample(X, &M, Y, &N, NULL, NULL, NULL, NULL, NULL, NULL, NULL, a, NULL, NULL, NULL);
    return sa == QUORVANE_STATUS_OK && ua == QUORVANE_METHOD_EXACT && da == db && ua == ub && sa == sb &&
           same(a[0], b[0]) && same(a[1], b[1]) && sc == QUORVANE_STATUS_BAD_ARGUMENT && uc == QUORVANE_METHOD_NONE &&
           isnan(c[1]) && sd == QUORVANE_STATUS_BAD_ARGUMENT && ud == QUORVANE_METHOD_NONE &&
           se == QUORVANE_STATUS_BAD_SIZES && isnan(e[0]);
}
/* A batch of one test must agree with the two-sample call on the same data. Each test has three
   info entries: distinct count, method and status, in the order of the two-sample outputs. */
static int batch_nulls(void) {
    double data[9];
    /* One pair of sizes per test; data holds the 4 values of X followed by the 5 of Y. */
    int sizes[2] = {M, N};
    memcpy(data, X, sizeof X);
    memcpy(data + 4, Y, sizeof Y);
    double r[3], direct[3];
    int info[3] = {-1, -1, -1}, dinfo[3];
    CvMTestBatch(data, sizes, &ONE, NULL, NULL, NULL, NULL, NULL, NULL, NULL, r, info);
    CvMTestTwoSample(X, &M, Y, &N, NULL, NULL, NULL, NULL, NULL, NULL, NULL, direct, &dinfo[0], &dinfo[1], &dinfo[2]);
    /* Decided here because later calls reuse r and info. */
    int ok = info[1] == dinfo[1] && info[2] == dinfo[2] && same(r[1], direct[1]);
    int bad[3] = {-1, -1, -1}, bad2[3] = {-1, -1, -1}, bad3[3] = {-1, -1, -1};
    CvMTestBatch(NULL, sizes, &ONE, NULL, NULL, NULL, NULL, NULL, NULL, NULL, r, bad);
    CvMTestBatch(data, NULL, &ONE, NULL, NULL, NULL, NULL, NULL, NULL, NULL, r, bad2);
    CvMTestBatchProgress(data, sizes, &ONE, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, bad3);
    CvMTestBatch(data, sizes, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, r, info);
    CvMTestBatch(data, sizes, &ONE, NULL, NULL, NULL, NULL, NULL, NULL, NULL, r, NULL);
    double costs[2];
    int plan[4] = {-1, -1, -1, -1}, plan2[4] = {-1, -1, -1, -1};
    CvMTestBatchPlan(data, sizes, &ONE, NULL, NULL, NULL, NULL, costs, plan);
    CvMTestBatchPlan(NULL, sizes, &ONE, NULL, NULL, NULL, NULL, costs, plan2);
    CvMTestBatchPlan(data, sizes, &ONE, NULL, NULL, NULL, NULL, costs, NULL);
    /* Passes the plan filled by the good call above. Without a count nothing may be written, so
       plan must still show the exact method and an OK status at the end. */
    CvMTestBatchPlan(data, sizes, NULL, NULL, NULL, NULL, NULL, costs, plan);
    /* The three refused batches must agree on method and status; the distinct count in entry 0 is
       not compared. */
    for (int k = 0; k < 3; ++k) {
        const int* b = k == 0 ? bad : k == 1 ? bad2 : bad3;
        ok = ok && b[1] == QUORVANE_METHOD_NONE && b[2] == QUORVANE_STATUS_BAD_ARGUMENT;
    }
    return ok && plan[1] == QUORVANE_METHOD_EXACT && plan[2] == QUORVANE_STATUS_OK &&
           plan2[1] == QUORVANE_METHOD_NONE && plan2[2] == QUORVANE_STATUS_BAD_ARGUMENT && plan2[3] == 0;
}
/* Equality with the spelled-out call also requires that the p-value does not depend on the thread
   count, as null threads are compared with one thread. */
static int permutation_nulls(void) {
    double a[2], b[2], c[2] = {0, 0};
    const int r = 500, seed = 3, one_thread = 1;
    CvMTestPValPermutation(X, &M, Y, &N, &r, NULL, NULL, a);
    const int zero_seed = 0;
    CvMTestPValPermutation(X, &M, Y, &N, &r, &zero_seed, &one_thread, b);
    CvMTestPValPermutation(X, &M, NULL, &N, &r, &seed, &one_thread, c);
    CvMTestPValPermutation(X, &M, Y, &N, &r, &seed, &one_thread, NULL);
    double d[3], e[3];
    int sd = -1, se = -1, sf = -1;
    /* Without limits this must repeat the plain call's two values and add a third, the number of
       resamples counted, here 500. */
    CvMTestPValPermutationLimits(X, &M, Y, &N, &r, NULL, NULL, NULL, NULL, d, &sd);
    CvMTestPValPermutationLimits(NULL, &M, Y, &N, &r, NULL, NULL, NULL, NULL, e, &se);
    /* Null results are not an error for this function: the status is OK, unlike the budget
       functions, which report a bad argument. */
    CvMTestPValPermutationLimits(X, &M, Y, &N, &r, NULL, NULL, NULL, NULL, NULL, &sf);
    CvMTestPValPermutationLimits(X, &M, Y, &N, &r, NULL, NULL, NULL, NULL, NULL, NULL);
    return same(a[0], b[0]) && same(a[1], b[1]) && nan2(c) && sd == QUORVANE_STATUS_OK && same(d[0], a[0]) &&
           same(d[1], a[1]) && d[2] == r && se == QUORVANE_STATUS_BAD_ARGUMENT && isnan(e[0]) && isnan(e[2]) &&
           sf == QUORVANE_STATUS_OK;
}
static int small_functions_nulls(void) {
    const double p[] = {0.01, 0.04};
    double r[2] = {-1, -1}, q[2];
    CvMTestAdjust(p, NULL, &HOLM, r);
    CvMTestAdjust(p, &TWO, &HOLM, NULL);
    /* Read before the next call overwrites r: a null count must have left it untouched. */
    int ok = r[0] == -1;
    /* The adjustment method has no default, so a null here gives NaN and is not read as Holm. */
    CvMTestAdjust(p, &TWO, NULL, r);
    CvMTestAdjust(NULL, &TWO, &HOLM, q);
    ok = ok && nan2(r) && nan2(q);
    CvMTestVersion(NULL);
    char word[QUORVANE_STATUS_WORD_CAPACITY];
    const int capacity = sizeof word;
    /* The sentence and its capacity may be null when only the word is wanted; a null code reads as
       an unknown one. */
    CvMTestStatusText(NULL, word, &capacity, NULL, NULL);
    ok = ok && strcmp(word, "unknown") == 0;
    CvMTestMethodText(NULL, word, &capacity);
    CvMTestMethodText(&PERMUTATION, NULL, &capacity);
    /* Without a capacity nothing may be written, so word must still be "unknown" below and not the
       word for PERMUTATION. */
    CvMTestMethodText(&PERMUTATION, word, NULL);
    return ok && strcmp(word, "unknown") == 0;
}

int main(void) {
    /* A case runs only if it is listed here; its name is what a failure prints. */
    static const struct {
        const char* name;
        Case run;
    } cases[] = {
        {"statistic without a result cell", stat_null_result},
        {"statistic with a null size or sample", stat_null_size_or_sample},
        {"statistic with a null sample of size 0", stat_null_sample_of_size_zero},
        {"vector functions without a count or results", vectors_null_count_or_results},
        {"vector functions with a null size, value array or sample", vectors_null_inputs},
        {"budget functions: a null budget is none", budget_null_budget_is_none},
        {"budget functions: a null status still answers", budget_null_status_still_answers},
        {"budget functions: null results, sizes, values or count", budget_null_results_or_sizes},
        {"null distribution: null capacity, arrays, sizes, samples, count and status", null_dist_nulls},
        {"method rule: null optional scalars are the defaults", auto_null_optional_scalars},
        {"method rule: null results, probabilities, sizes, outputs", auto_null_needed},
        {"two samples: null optional scalars, samples, results, outputs", two_sample_nulls},
        {"batches: null data, sizes, counts, results, info, plan", batch_nulls},
        {"permutation tests: null seed, threads, samples, results, status", permutation_nulls},
        {"adjustment, version, words: null arguments", small_functions_nulls},
    };
    int failures = 0;
    /* A failed case does not stop the loop, but a crash ends the program at once, with no line
       naming the case. */
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        if (!cases[i].run()) {
            fprintf(stderr, "FAILED: %s\n", cases[i].name);
            ++failures;
        }
    if (failures == 0) printf("null arguments: all %d cases passed\n", (int)(sizeof cases / sizeof cases[0]));
    return failures == 0 ? 0 : 1;
}
