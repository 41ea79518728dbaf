/*
 * Settles the method by early returns on the arguments alone, so a caller can ask with
 * kExactNotTried first and again with the status the exact method ended in.
 */
#include "entry/MethodRule.h"

#include "quorvane.h"

bool quorvane::KnownMethod(int method) {
    return method == QUORVANE_METHOD_AUTO || method == QUORVANE_METHOD_EXACT || method == QUORVANE_METHOD_PERMUTATION ||
           method == QUORVANE_METHOD_ASYMPTOTIC;
}

quorvane::MethodDecision quorvane::DecideMethod(int requested, bool samples, bool tieFree, int exact) {
    if (!KnownMethod(requested) || (requested == QUORVANE_METHOD_PERMUTATION && !samples))
        return {QUORVANE_METHOD_NONE, QUORVANE_STATUS_BAD_ARGUMENT};
    if (requested == QUORVANE_METHOD_PERMUTATION || requested == QUORVANE_METHOD_ASYMPTOTIC)
        return {requested, QUORVANE_STATUS_OK};
    if (exact == kExactNotTried || exact == QUORVANE_STATUS_OK) return {QUORVANE_METHOD_EXACT, QUORVANE_STATUS_OK};
    const bool outOfReach = exact == QUORVANE_STATUS_BUDGET || exact == QUORVANE_STATUS_TIME_LIMIT ||
                            exact == QUORVANE_STATUS_OUT_OF_RANGE;
    // A forced exact run fails even when out of reach, so only AUTO gets past this line: BUDGET
    // with tied samples then gives PERMUTATION, still with status BUDGET.
    if (requested == QUORVANE_METHOD_EXACT || !outOfReach) return {QUORVANE_METHOD_NONE, exact};
    return {samples && !tieFree ? QUORVANE_METHOD_PERMUTATION : QUORVANE_METHOD_ASYMPTOTIC, exact};
}
