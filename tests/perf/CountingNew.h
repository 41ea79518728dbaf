// A log of heap traffic through the global operator new and delete, which
// this test program replaces. Single-threaded use only.
#ifndef QUORVANE_TESTS_COUNTINGNEW_H
#define QUORVANE_TESTS_COUNTINGNEW_H

#include <cstddef>
#include <vector>

namespace counting {

// Starts a log: sizes of the next allocations are recorded (up to a fixed
// capacity, reserved here so that recording itself never allocates), and
// bytes are counted from those held now.
void Start();
// Stops recording; the figures stay readable.
void Stop();

long long Allocations();  // allocations since Start
long long Releases();     // releases since Start
long long PeakBytes();    // most bytes held at once beyond those held at Start
long long LiveBytes();    // bytes held now beyond those held at Start
// Requested sizes of the allocations since Start, in order.
const std::vector<std::size_t>& Sizes();
// Whether more allocations happened than the log could hold.
bool Overflowed();

}  // namespace counting

#endif
