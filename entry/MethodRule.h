// The library's one method rule: which method answers a test, given what the
// host asked for and how the exact method fared. Every entry point that
// chooses a method, and the batch, ask this function.
#ifndef QUORVANE_METHODRULE_H
#define QUORVANE_METHODRULE_H

namespace quorvane {

// The exact method has not been tried (or planned) yet.
constexpr int kExactNotTried = -1;

// The method to run next and the status the answer will carry.
struct MethodDecision {
    int Method;  // a QUORVANE_METHOD_; QUORVANE_METHOD_NONE: no method answers
    int Status;  // a QUORVANE_STATUS_: OK, the reason for a fallback, or why none answers
};

// Whether `method` is one of the methods a host may pass.
bool KnownMethod(int method);

// requested: the host's QUORVANE_METHOD_ (AUTO or one method forced)
// samples: whether the samples themselves are at hand (the permutation test
//          needs them; the functions for sizes alone have none)
// tieFree: whether no pooled value repeats (without samples: true)
// exact: kExactNotTried, or the status with which the exact method ended or
//        was planned to end (OK, BUDGET, TIME_LIMIT, OUT_OF_RANGE, ...)
// The rule: an unknown method, or the permutation test without samples, is
// BAD_ARGUMENT. A forced method is run as it is, and a forced exact method
// that ends otherwise than OK fails with its status. AUTO tries the exact
// method first; when that is out of reach (BUDGET, TIME_LIMIT,
// OUT_OF_RANGE), samples with repeated values fall back to the permutation
// test and all others to the asymptotic p-value, with that reason as the
// status; any other failure of the exact method (CANCELLED, NO_MEMORY,
// INTERNAL, ...) ends the test with it.
MethodDecision DecideMethod(int requested, bool samples, bool tieFree, int exact);

}  // namespace quorvane

#endif
