// Prepares, on request, the whole distribution of one tail-probability object
// as a table for fast queries, and holds that table.
#ifndef QUORVANE_CXQUERYPREPARATION_H
#define QUORVANE_CXQUERYPREPARATION_H

#include <atomic>
#include <mutex>
#include <vector>

#include "CXTailTable.h"

class CXFreqFunct;
class CXTabulationMonitor;

// Queries never allocate: they read the table when one has been prepared and
// count by tail convolutions otherwise. A caller that knows it will ask many
// values calls Prepare with their number first. A table is built only when
// those queries would cost more than building it (estimated from the node and
// pair counts, so a call with one or a few values pays nothing), when the path
// total is below 2^53 (beyond, counts by convolution are rounded in their own
// order of additions, which a table would not reproduce), when the table
// needs at most MaxBytes, and, for an object built with a monitor, when it
// fits in the monitor's budget beside what the tabulation holds (a table
// that does not fit is no error: the queries go on by convolution). The
// table is reserved with the monitor (so its PeakBytes include it) and
// freed with the object. Prepare may be called from several threads at once;
// the table is built once, under a lock, and published whole.
class CXQueryPreparation {
public:
    static constexpr double MaxBytes = 256.0 * 1024 * 1024;

    CXQueryPreparation();
    ~CXQueryPreparation();
    CXQueryPreparation(const CXQueryPreparation&) = delete;
    CXQueryPreparation& operator=(const CXQueryPreparation&) = delete;

    // Builds the table of the split terms `terms` over the `count` functions
    // `funcs` (indexed from 0) of a distribution with path total `total`, for
    // `queries` coming values, if that pays (see above); whether a table is
    // there afterwards. Throws std::bad_alloc when its storage cannot be had,
    // and passes on the monitor's CXTabulationStopped; the object then stays
    // as it was.
    bool Prepare(const CXFreqFunct* funcs, int count, double total, const std::vector<CXTailTable::CXTerm>& terms,
                 CXTabulationMonitor* monitor, double queries);
    // The table, or null.
    const CXTailTable* Ready() const { return Built.load(std::memory_order_acquire); }

private:
    std::atomic<const CXTailTable*> Built;
    std::mutex Lock;
};

#endif
