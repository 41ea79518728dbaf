// The waiting jobs of a batch in the order runners take them, with the sums
// the scheduler asks about, each answer in O(log n) or less.
#ifndef QUORVANE_BATCHQUEUE_H
#define QUORVANE_BATCHQUEUE_H

#include <climits>
#include <set>
#include <vector>

#include "entry/BatchPlanning.h"

namespace quorvane {

// Under a budget the planned exact jobs that hold the most bytes come first
// (the small ones then fill the room beside them, rather than the biggest
// running alone at the end), then the costliest; ties by the first test's
// index. Without a budget the costliest first. Exact and permutation jobs
// are kept apart, so that a runner that may take no exact job finds a
// permutation one at once; a walk over both goes in the one order.
class BatchQueue {
public:
    explicit BatchQueue(bool byBytes)
        : ByBytes(byBytes),
          Exact(Order{byBytes}),
          Other(Order{byBytes}),
          TakenExact(Order{byBytes}),
          TakenOther(Order{byBytes}) {}
    BatchQueue(const BatchQueue&) = delete;
    BatchQueue& operator=(const BatchQueue&) = delete;

    void Push(BatchJob job);
    // Takes the job of the given id out of the queue.
    BatchJob Take(int id);
    // Takes every waiting job: the indices of their tests.
    std::vector<int> TakeTests();
    const BatchJob& Job(int id) const { return Store[static_cast<std::size_t>(id)]; }

    bool Empty() const { return Exact.empty() && Other.empty(); }
    std::size_t Size() const { return Exact.size() + Other.size(); }
    // The estimated work of every waiting job.
    double Work() const { return WaitingWork > 0.0 ? WaitingWork : 0.0; }
    // Waiting jobs that are not planned exact ones (permutation jobs, exact
    // ones without a plan).
    std::size_t Unplanned() const { return Size() - PlannedBytes.size(); }
    // The fewest planned bytes of a waiting planned exact job other than
    // the job of the given id; LLONG_MAX when there is none.
    long long FewestPlannedBytesBesides(int id) const;

    // The id of the first waiting job, in order, for which accept(id) holds,
    // among the permutation jobs and, when `exact`, the exact jobs whose
    // planned bytes are at most `fit` (under a budget; exact jobs without a
    // plan only when `unplanned`); -1 when none.
    template <class Accept>
    int First(bool exact, long long fit, bool unplanned, Accept&& accept) const;

private:
    struct Key {
        long long Bytes;
        double Work;
        int First;
        int Id;
    };
    struct Order {
        bool ByBytes;
        bool operator()(const Key& a, const Key& b) const {
            if (ByBytes && a.Bytes != b.Bytes) return a.Bytes > b.Bytes;
            if (a.Work != b.Work) return a.Work > b.Work;
            if (a.First != b.First) return a.First < b.First;
            return a.Id < b.Id;
        }
    };

    bool ByBytes;
    std::vector<BatchJob> Store;  // by id; a taken job is left without tests
    std::set<Key, Order> Exact, Other;
    std::multiset<long long> PlannedBytes;
    // What TakeTests took, freed with the queue: on the thread that made
    // the nodes, where that is several times faster than on a runner's.
    std::set<Key, Order> TakenExact, TakenOther;
    std::multiset<long long> TakenBytes;
    double WaitingWork = 0.0;

    Key KeyOf(int id) const;
};

template <class Accept>
int BatchQueue::First(bool exact, long long fit, bool unplanned, Accept&& accept) const {
    const Order before{ByBytes};
    // Planned jobs hold at least a byte: a fit below one leaves only those
    // without a plan (the room may be used up by the batch's bookkeeping).
    const long long least = fit > 0 ? fit : 0;
    auto e = exact ? (ByBytes ? Exact.lower_bound(Key{least, __builtin_inf(), INT_MIN, INT_MIN}) : Exact.begin())
                   : Exact.end();
    auto o = Other.begin();
    for (;;) {
        // An exact job without a plan has no bytes: it comes after every
        // planned one.
        if (e != Exact.end() && ByBytes && !unplanned && !Store[static_cast<std::size_t>(e->Id)].Planned)
            e = Exact.end();
        const bool takeExact = e != Exact.end() && (o == Other.end() || before(*e, *o));
        if (!takeExact && o == Other.end()) return -1;
        const int id = takeExact ? e->Id : o->Id;
        if (accept(id)) return id;
        if (takeExact)
            ++e;
        else
            ++o;
    }
}

}  // namespace quorvane

#endif
