// Null pointers where the C functions need an address: each entry point
// checks its own before it reads anything, and answers with the NaN and the
// status its contract gives instead of crashing the host. Null optional
// scalars (method, budget, seconds, threads, resamples, seed, cancel) are
// read as their defaults where they are read, not here.
#ifndef QUORVANE_NULLARGUMENTS_H
#define QUORVANE_NULLARGUMENTS_H

#include "entry/TailProbChoice.h"
#include "quorvane.h"

namespace quorvane {

// An output the host left null, replaced by a local one: the call goes on as
// if it were there, and the host does not see it.
template <class T>
T* OrLocal(T* p, T& local) {
    return p != nullptr ? p : &local;
}

// Whether `size` elements can be read at p: none are wanted, or p is given.
inline bool Readable(const void* p, long long size) { return size <= 0 || p != nullptr; }

// Both sizes given and both samples readable for them (sizes themselves are
// checked by the function).
inline bool SamplesGiven(const double* x, const int* m, const double* y, const int* n) {
    return m != nullptr && n != nullptr && Readable(x, *m) && Readable(y, *n);
}

// For the vector functions without a status (count inputs, count results):
// whether to go on. A null count, or null results for a count of 1 or more:
// nothing can be written, stop. A null size: stop, with NaN results for a
// count of 1 or more, as for a null input array then.
inline bool VectorGiven(const int* m, const int* n, const void* inputs, const int* count, double* results) {
    if (count == nullptr) return false;
    if (*count <= 0) return m != nullptr && n != nullptr;
    if (results == nullptr) return false;
    if (m != nullptr && n != nullptr && inputs != nullptr) return true;
    FillNaN(count, results);
    return false;
}

// The same with a status (never null here: see OrLocal) and up to two
// result arrays: a null count or result array with a count of 1 or more is
// BAD_ARGUMENT, a null size BAD_SIZES, a null input array BAD_ARGUMENT; the
// arrays that are there get NaN.
inline bool VectorGiven(const int* m, const int* n, const void* inputs, const int* count, double* results,
                        double* second, bool needs_second, int* status) {
    if (count == nullptr) {
        *status = QUORVANE_STATUS_BAD_ARGUMENT;
        return false;
    }
    const bool wanted = *count > 0;
    int code = QUORVANE_STATUS_OK;
    if (wanted && (results == nullptr || (needs_second && second == nullptr)))
        code = QUORVANE_STATUS_BAD_ARGUMENT;
    else if (m == nullptr || n == nullptr)
        code = QUORVANE_STATUS_BAD_SIZES;
    else if (wanted && inputs == nullptr)
        code = QUORVANE_STATUS_BAD_ARGUMENT;
    if (code == QUORVANE_STATUS_OK) return true;
    if (results != nullptr) FillNaN(count, results);
    if (second != nullptr) FillNaN(count, second);
    *status = code;
    return false;
}

// For the batch functions: whether the sizes of `count` tests and the data
// they take can be read.
inline bool BatchGiven(const double* data, const int* sizes, int count) {
    if (sizes == nullptr) return false;
    long long values = 0;
    for (long long i = 0; i < 2LL * count; ++i) values += sizes[i] > 0 ? sizes[i] : 0;
    return Readable(data, values);
}

// Marks every test of a batch BAD_ARGUMENT (results NaN where given).
inline void FailBatch(int count, double* results, int* info) {
    for (int i = 0; i < count; ++i) {
        if (results != nullptr) results[3 * i] = results[3 * i + 1] = results[3 * i + 2] = __builtin_nan("");
        info[3 * i] = 0;
        info[3 * i + 1] = QUORVANE_METHOD_NONE;
        info[3 * i + 2] = QUORVANE_STATUS_BAD_ARGUMENT;
    }
}

}  // namespace quorvane

#endif
