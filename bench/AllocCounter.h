// Heap accounting for the benchmarks: this binary replaces the global
// operator new and delete, so every allocation made by the library through
// them is counted with its requested size.
#ifndef QUORVANE_BENCH_ALLOCCOUNTER_H
#define QUORVANE_BENCH_ALLOCCOUNTER_H

#include <cstddef>

namespace benchalloc {

struct Snapshot {
    long long Allocations;   // calls of operator new since the last Reset
    long long LiveBytes;     // requested bytes held now, beyond those held at Reset
    long long PeakBytes;     // most requested bytes held at once, beyond those held at Reset
    long long LargestBytes;  // largest single request since Reset
};

// Starts a measurement: counts restart, bytes are counted from those held now.
void Reset();
Snapshot Read();

}  // namespace benchalloc

#endif
