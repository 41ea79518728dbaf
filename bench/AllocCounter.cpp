#include "AllocCounter.h"

#include <algorithm>

#include "CountingNew.h"

// The counting operator new and delete are those of the allocation tests
// (tests/perf/CountingNew.cpp), linked into this binary as well.
namespace benchalloc {

void Reset() { counting::Start(); }

Snapshot Read() {
    const auto& sizes = counting::Sizes();
    const long long largest = sizes.empty() ? 0 : static_cast<long long>(*std::max_element(sizes.begin(), sizes.end()));
    return Snapshot{counting::Allocations(), counting::LiveBytes(), counting::PeakBytes(), largest};
}

}  // namespace benchalloc
