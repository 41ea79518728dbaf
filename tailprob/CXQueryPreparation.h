// Decides when the queries of one tail-probability object have become many
// enough to prepare its whole distribution as a table, and holds that table.
#ifndef QUORVANE_CXQUERYPREPARATION_H
#define QUORVANE_CXQUERYPREPARATION_H

#include <atomic>
#include <mutex>

class CXCVMTailProb;
class CXTabulationMonitor;
class CXTailTable;

// The first queries count by tail convolutions, as an object without this
// would: a call with one or a few values pays nothing extra in time or memory.
// Once the queries so far have cost about as much as building the table
// (estimated from the node and pair counts), the table is built and every later
// count is a binary search. No table is built when the path total reaches
// 2^53 (counts would no longer be exact, and the order of additions of the
// tail convolutions decides their rounding), when it would hold more than
// MaxBytes, or when it does not fit a monitor's budget; the queries then go on
// by convolution. Safe for concurrent queries: the table is built once, under
// a lock, and published whole.
class CXQueryPreparation {
public:
    static constexpr double MaxBytes = 256.0 * 1024 * 1024;

    CXQueryPreparation();
    ~CXQueryPreparation();
    CXQueryPreparation(const CXQueryPreparation&) = delete;
    CXQueryPreparation& operator=(const CXQueryPreparation&) = delete;

    // Counts one query of `owner`; its table once there is one, else null.
    // The table's bytes are reserved with the monitor, when given, before it
    // is built; its Poll may throw CXTabulationStopped while it is built.
    const CXTailTable* Table(const CXCVMTailProb& owner, CXTabulationMonitor* monitor);
    // The table if it is built already; counts nothing.
    const CXTailTable* Ready() const { return Built.load(std::memory_order_acquire); }

private:
    std::atomic<const CXTailTable*> Built;
    std::atomic<long long> Queries;
    std::atomic<long long> Due;  // query number at which to plan or build
    std::mutex Lock;
    bool Planned;  // under Lock
};

#endif
