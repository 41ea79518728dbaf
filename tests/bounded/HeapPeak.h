// The bytes requested through the global operator new and delete, which the
// program that links HeapPeak.cpp replaces: held now and most held at once,
// counted from any thread.
#ifndef QUORVANE_TESTS_HEAPPEAK_H
#define QUORVANE_TESTS_HEAPPEAK_H

namespace heappeak {

// Starts a measurement: the peak restarts from the bytes held now.
void Start();
// Most bytes held at once since Start, beyond those held at Start.
long long PeakBytes();
// Bytes held now beyond those held at Start.
long long LiveBytes();

}  // namespace heappeak

#endif
