#include "entry/BatchQueue.h"

#include <utility>

namespace quorvane {

BatchQueue::Key BatchQueue::KeyOf(int id) const {
    const BatchJob& job = Store[static_cast<std::size_t>(id)];
    return Key{job.PlannedBytes(), job.Work, job.Tests.front(), id};
}

void BatchQueue::Push(BatchJob job) {
    const int id = static_cast<int>(Store.size());
    const bool exact = job.Exact;
    const long long bytes = job.PlannedBytes();
    const double work = job.Work;
    Store.push_back(std::move(job));
    try {
        (exact ? Exact : Other).insert(KeyOf(id));
        if (bytes > 0) {
            try {
                PlannedBytes.insert(bytes);
            } catch (...) {
                (exact ? Exact : Other).erase(KeyOf(id));
                throw;
            }
        }
    } catch (...) {
        Store.pop_back();
        throw;
    }
    WaitingWork += work;
}

BatchJob BatchQueue::Take(int id) {
    const Key key = KeyOf(id);
    BatchJob& job = Store[static_cast<std::size_t>(id)];
    (job.Exact ? Exact : Other).erase(key);
    if (key.Bytes > 0) PlannedBytes.erase(PlannedBytes.find(key.Bytes));
    WaitingWork -= job.Work;
    if (Empty()) WaitingWork = 0.0;
    BatchJob out = std::move(job);
    job = BatchJob();
    return out;
}

std::vector<int> BatchQueue::TakeTests() {
    // The store in the order of the jobs' making (a taken job has no
    // tests): the tests come out nearly in order, and the memory is walked
    // as it was filled. The jobs' own memory goes with the queue.
    std::vector<int> tests;
    tests.reserve(Store.size());
    for (BatchJob& job : Store) {
        tests.insert(tests.end(), job.Tests.begin(), job.Tests.end());
        job.Tests.clear();
    }
    // Taken once already: the few jobs queued since are freed here.
    if (TakenExact.empty() && TakenOther.empty() && TakenBytes.empty()) {
        TakenExact.swap(Exact);
        TakenOther.swap(Other);
        TakenBytes.swap(PlannedBytes);
    } else {
        Exact.clear();
        Other.clear();
        PlannedBytes.clear();
    }
    WaitingWork = 0.0;
    return tests;
}

long long BatchQueue::FewestPlannedBytesBesides(int id) const {
    const long long own = Store[static_cast<std::size_t>(id)].PlannedBytes();
    auto it = PlannedBytes.begin();
    if (it != PlannedBytes.end() && own > 0 && *it == own) ++it;
    return it == PlannedBytes.end() ? LLONG_MAX : *it;
}

}  // namespace quorvane
