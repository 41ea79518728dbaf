/* The public header from a C translation unit: every exported function is
 * declared, links, and gives the documented results. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "quorvane.h"

static int failures = 0;

/* Counts a failure and carries on, so one run reports each check that fails; main turns the count
   into the exit code. */
static void expect(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

int main(void) {
    const double x[] = {1, 2}, y[] = {3, 4, 5};
    const int m = 2, n = 3;
    /* Results start at a value their check rejects, so a call that writes nothing fails as well. */
    double t = -1;
    CvMTestStat(x, &m, y, &n, &t);
    /* The ranks 1, 2 and 3, 4, 5 give 2 * 0 + 3 * (4 + 4 + 4) = 36, and 36/30 - 23/30 = 13/30. The
       comparison is exact, so a change in the last bit fails. */
    expect(t == 0.4333333333333333, "statistic of {1,2} and {3,4,5}");

    double p = -1;
    const int one = 1;
    CvMTestPVal(&m, &n, &t, &one, &p);
    /* Of the 10 ways to pick two of five ranks for the first sample, only {1,2} and {4,5} reach
       this statistic, hence 2/10. */
    expect(p == 0.2, "p-value of that statistic at sizes 2, 3");

    const double alpha = 0.2;
    double crit = -1;
    CvMTestCritVal(&m, &n, &alpha, &one, &crit);
    /* The p-value at t equals the level exactly, so this also pins the boundary: a level met with
       equality counts as reached. */
    expect(crit == t, "critical value at level 0.2 for sizes 2, 3");

    double asymp = -1;
    CvMTestPValAsymp(&m, &n, &t, &one, &asymp);
    expect(asymp >= 0.0 && asymp <= 1.0, "asymptotic p-value is a probability");

    /* Zero means no limit; the calls further down pass it for both limits that precede the thread
       count. */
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
    /* pb still holds p from the budgeted call above, so the NaN check shows that a refused call
       overwrites its result. */
    CvMTestPValBudget(&zero, &n, &t, &one, &none, &pb, &status);
    expect(status == QUORVANE_STATUS_BAD_SIZES && isnan(pb), "budgeted p-value with size 0");
    expect(QUORVANE_STATUS_OUT_OF_RANGE != QUORVANE_STATUS_BUDGET && QUORVANE_STATUS_NO_MEMORY != QUORVANE_STATUS_OK,
           "distinct status codes");

    /* Words from C buffers of the documented capacities. */
    char word[QUORVANE_STATUS_WORD_CAPACITY], sentence[QUORVANE_STATUS_SENTENCE_CAPACITY];
    const int word_capacity = QUORVANE_STATUS_WORD_CAPACITY, sentence_capacity = QUORVANE_STATUS_SENTENCE_CAPACITY;
    const int budget = QUORVANE_STATUS_BUDGET;
    CvMTestStatusText(&budget, word, &word_capacity, sentence, &sentence_capacity);
    expect(strcmp(word, "budget") == 0 && strlen(sentence) > 0, "status word of BUDGET");
    const int none_used = QUORVANE_METHOD_NONE;
    char method_word[QUORVANE_METHOD_WORD_CAPACITY];
    const int method_capacity = QUORVANE_METHOD_WORD_CAPACITY;
    CvMTestMethodText(&none_used, method_word, &method_capacity);
    expect(strcmp(method_word, "none") == 0 && QUORVANE_METHOD_NONE != QUORVANE_METHOD_AUTO, "method word of NONE");

    /* The k-sample test of the same two groups as one pooled array: the
       two-sample statistic and exact p-value. */
    {
        /* The first group's values come first, and group_sizes cuts the array after two of them.
           All five values differ, hence the distinct count of 5 below. */
        const double pooled[] = {1, 2, 3, 4, 5};
        const int group_sizes[] = {2, 3}, groups = 2, auto_method = QUORVANE_METHOD_AUTO, one_thread = 1;
        double results[3] = {-1, -1, -1};
        int distinct = -1, method_used = -9, k_status = -9;
        CvMTestKSample(pooled, group_sizes, &groups, &auto_method, &none, &none, &one_thread, NULL, NULL, NULL, results,
                       &distinct, &method_used, &k_status);
        expect(k_status == QUORVANE_STATUS_OK && method_used == QUORVANE_METHOD_EXACT && results[0] == t &&
                   results[1] == p && results[2] == 0.0 && distinct == 5,
               "k-sample test of two groups");
    }

    /* The cancellation flag as the header prescribes for C: a plain int,
       stored atomically. Set before the call, it cancels it. */
    int flag = 0;
    /* Relaxed order is enough because the flag publishes no other data. */
    __atomic_store_n(&flag, 1, __ATOMIC_RELAXED);
    const int exact = QUORVANE_METHOD_EXACT, threads = 1;
    int used = 99;
    double pa = 0;
    CvMTestPValAuto(&m, &n, &t, &one, &exact, &none, &none, &threads, &flag, &pa, &used, &status);
    expect(status == QUORVANE_STATUS_CANCELLED && used == QUORVANE_METHOD_NONE && isnan(pa), "a set flag cancels");
    __atomic_store_n(&flag, 0, __ATOMIC_RELAXED);
    /* The arguments are those of the cancelled call, so the flag alone accounts for the different
       outcome. */
    CvMTestPValAuto(&m, &n, &t, &one, &exact, &none, &none, &threads, &flag, &pa, &used, &status);
    expect(status == QUORVANE_STATUS_OK && used == QUORVANE_METHOD_EXACT && pa == p, "a cleared flag answers");

    /* The null at edges from C: 1 at the smallest statistic, the p-value
       of t at t. */
    const int two = 2;
    /* The array is both the edges read and the tails written: 0.0 becomes 1.0 and t becomes p. The
       call must therefore not need an edge after overwriting it. */
    double tails[2] = {0.0, t};
    CvMTestNullTails(x, &m, y, &n, tails, &two, &none, &threads, NULL, tails, &status);
    expect(status == QUORVANE_STATUS_OK && tails[0] == 1.0 && tails[1] == p, "the null at two edges");

    if (failures == 0) printf("header from C: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
