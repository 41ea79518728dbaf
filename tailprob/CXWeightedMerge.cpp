#include "tailprob/CXWeightedMerge.h"

#include <climits>
#include <stdexcept>
#include <utility>

#include "tailprob/CXTabulationMonitor.h"

using CXNode = CXFreqFunct::CXNode;

namespace {
constexpr long long NodeBytes = static_cast<long long>(sizeof(CXNode));
}  // namespace

CXWeightedMerge::CXWeightedMerge(CXTabulationMonitor* monitor, std::mutex* lock)
    : Monitor(monitor), Lock(lock), Capacity{0, 0} {}

CXWeightedMerge::~CXWeightedMerge() {
    // Giving bytes back never exceeds a budget; nothing may leave a destructor.
    try {
        Account(0, (Capacity[0] + Capacity[1]) * NodeBytes);
    } catch (...) {
    }
}

void CXWeightedMerge::Account(long long reserveBytes, long long releaseBytes) {
    if (Monitor == nullptr) return;
    if (Lock == nullptr) {
        Monitor->ReserveBytes(reserveBytes);
        Monitor->ReleaseBytes(releaseBytes);
        return;
    }
    const std::lock_guard<std::mutex> hold(*Lock);
    Monitor->ReserveBytes(reserveBytes);
    Monitor->ReleaseBytes(releaseBytes);
}

CXNode* CXWeightedMerge::Reserve(int k, long long nodes) {
    if (nodes > Capacity[k]) {
        // A quarter more than asked: few reallocations, little held in reserve.
        long long grown = nodes + nodes / 4;
        if (grown > INT_MAX) grown = nodes;
        // The budget is asked for the new array before the old one goes, so
        // a refusal changes nothing.
        Account(grown * NodeBytes, 0);
        Scratch[k].reset();
        Account(0, Capacity[k] * NodeBytes);
        Capacity[k] = 0;
        try {
            Scratch[k].reset(new CXNode[static_cast<std::size_t>(grown)]);
        } catch (...) {
            Account(0, grown * NodeBytes);
            throw;
        }
        Capacity[k] = grown;
    }
    return Scratch[k].get();
}

namespace {
// A sorted run of nodes whose frequencies count `Weight` times.
struct CXRun {
    const CXNode* Begin;
    const CXNode* End;
    double Weight;
};

// The two-way merge of two runs into out, weights applied, d added to every
// value, equal values collapsed (first run's frequency first); returns the
// end of the output.
CXNode* MergeTwo(const CXRun& a, const CXRun& b, CXNode* out, long long d) {
    const CXNode* x = a.Begin;
    const CXNode* y = b.Begin;
    const double wx = a.Weight, wy = b.Weight;
    while (x != a.End && y != b.End) {
        const long long vx = x->Value, vy = y->Value;
        if (vx < vy) {
            *out++ = CXNode(vx + d, x->Freq * wx);
            ++x;
        } else if (vy < vx) {
            *out++ = CXNode(vy + d, y->Freq * wy);
            ++y;
        } else {
            *out++ = CXNode(vx + d, x->Freq * wx + y->Freq * wy);
            ++x;
            ++y;
        }
    }
    for (; x != a.End; ++x) *out++ = CXNode(x->Value + d, x->Freq * wx);
    for (; y != b.End; ++y) *out++ = CXNode(y->Value + d, y->Freq * wy);
    return out;
}

// The number of nodes MergeTwo writes.
long long CountTwo(const CXRun& a, const CXRun& b) {
    const CXNode* x = a.Begin;
    const CXNode* y = b.Begin;
    long long equal = 0;
    while (x != a.End && y != b.End) {
        const long long vx = x->Value, vy = y->Value;
        equal += vx == vy;
        x += vx <= vy;
        y += vy <= vx;
    }
    return (a.End - a.Begin) + (b.End - b.Begin) - equal;
}

CXNode* CopyRun(const CXRun& a, CXNode* out) {
    for (const CXNode* x = a.Begin; x != a.End; ++x) *out++ = CXNode(x->Value, x->Freq * a.Weight);
    return out;
}
}  // namespace

void CXWeightedMerge::operator()(CXFreqFunct& target, const CXFreqFunct* const* sources, const double* weights,
                                 int count, long long d) {
    CXRun local[16];
    std::unique_ptr<CXRun[]> many;
    CXRun* runs = local;
    if (count > 16) {
        many.reset(new CXRun[static_cast<std::size_t>(count)]);
        runs = many.get();
    }
    int live = 0;
    long long bound = 0;
    for (int s = 0; s < count; ++s) {
        const int c = sources[s]->Count;
        if (c <= 0) continue;
        const CXNode* first = &(*sources[s])[1];
        runs[live++] = CXRun{first, first + c, weights[s]};
        bound += c;
    }
    // Rounds of pairwise merges down to two runs; a run left over in a
    // round stays where it is while it is a source, and is copied along once
    // it lies in scratch (the round after next writes over the array it lies
    // in). The last merge writes straight into the new array, once its size
    // is counted.
    int round = 0;
    while (live > 2) {
        CXNode* const base = Reserve(round & 1, bound);
        CXNode* out = base;
        int next = 0;
        for (int r = 0; r < live; r += 2) {
            CXNode* const begin = out;
            if (r + 1 < live) {
                out = MergeTwo(runs[r], runs[r + 1], out, 0);
            } else if (round == 0) {
                runs[next++] = runs[r];
                continue;
            } else {
                out = CopyRun(runs[r], out);
            }
            runs[next++] = CXRun{begin, out, 1.0};
        }
        live = next;
        ++round;
    }
    const long long merged = live == 2 ? CountTwo(runs[0], runs[1]) : live == 1 ? runs[0].End - runs[0].Begin : 0;
    if (merged > INT_MAX) throw std::length_error("frequency function too large");
    Account(CXFreqFunct::ArrayBytes(merged), CXFreqFunct::ArrayBytes(target.Count));
    CXFreqFunct result(static_cast<int>(merged));
    if (live == 2) {
        MergeTwo(runs[0], runs[1], &result[1], d);
    } else if (live == 1) {
        const CXNode* x = runs[0].Begin;
        const double w = runs[0].Weight;
        for (int q = 1; q <= static_cast<int>(merged); ++q, ++x) result[q] = CXNode(x->Value + d, x->Freq * w);
    }
    // Hand the new array to the target; the old one leaves with `result`.
    std::swap(result.Nodes, target.Nodes);
    std::swap(result.Count, target.Count);
}
