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
    std::vector<int> tests;
    for (const std::set<Key, Order>* waiting : {&Exact, &Other})
        for (const Key& k : *waiting) {
            const std::vector<int>& t = Store[static_cast<std::size_t>(k.Id)].Tests;
            tests.insert(tests.end(), t.begin(), t.end());
        }
    Exact.clear();
    Other.clear();
    PlannedBytes.clear();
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
