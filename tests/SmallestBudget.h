// The smallest budget under which a computation answers, by bisection over
// the bytes: the edge that a method rule must respect.
#ifndef QUORVANE_TESTS_SMALLESTBUDGET_H
#define QUORVANE_TESTS_SMALLESTBUDGET_H

namespace budgettest {

// fits(bytes) says whether the computation answers under that budget; it
// must be monotone (false below the edge, true from it on).
template <class Fits>
long long SmallestBudget(Fits&& fits) {
    long long lo = 1, hi = 1;  // fits(hi), !fits(lo) once the search starts
    while (!fits(hi)) {
        lo = hi;
        hi *= 2;
    }
    if (hi == 1) return 1;
    while (hi - lo > 1) {
        const long long mid = lo + (hi - lo) / 2;
        if (fits(mid))
            hi = mid;
        else
            lo = mid;
    }
    return hi;
}

}  // namespace budgettest

#endif
