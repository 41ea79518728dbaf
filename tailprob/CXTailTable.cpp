#include "tailprob/CXTailTable.h"

#include <algorithm>
#include <memory>
#include <new>
#include <numeric>

#include "tailprob/CXTabulationMonitor.h"

namespace {
// Heap arrays with nothrow allocation: a table that cannot be had is no error.
template <class T>
T* TryAlloc(long long n) {
    return new (std::nothrow) T[static_cast<std::size_t>(n < 1 ? 1 : n)];
}
}  // namespace

CXTailTable::CXPlan CXTailTable::Plan(const CXFreqFunct* funcs, const std::vector<CXTerm>& terms) {
    CXPlan plan{false, 0, 1, 0, 0.0, 0.0};
    if (funcs == nullptr || terms.empty()) return plan;
    __int128 lo = 0, hi = 0;
    bool first = true;
    for (const CXTerm& term : terms) {
        const CXFreqFunct& f = funcs[term.First];
        const CXFreqFunct& g = funcs[term.Second];
        if (f.Count < 1 || g.Count < 1) return plan;
        const __int128 a = static_cast<__int128>(f[1].Value) + g[1].Value - term.Offset;
        const __int128 b = static_cast<__int128>(f[f.Count].Value) + g[g.Count].Value - term.Offset;
        if (first || a < lo) lo = a;
        if (first || b > hi) hi = b;
        first = false;
        plan.Pairs += static_cast<double>(f.Count) * g.Count;
    }
    const __int128 limit = static_cast<__int128>(1) << 62;
    if (lo < -limit || hi > limit) return plan;
    // All pair statistics are Base plus a multiple of the common divisor of
    // the node values' distances to their function's first value and of each
    // term's smallest statistic's distance to Base.
    unsigned long long g = 0;
    for (const CXTerm& term : terms) {
        const CXFreqFunct& f = funcs[term.First];
        const CXFreqFunct& h = funcs[term.Second];
        const long long termLo = f[1].Value + h[1].Value - term.Offset;
        g = std::gcd(g, static_cast<unsigned long long>(termLo - static_cast<long long>(lo)));
        for (const CXFreqFunct* e : {&f, &h})
            for (int i = 2; i <= e->Count && g != 1; ++i)
                g = std::gcd(g, static_cast<unsigned long long>((*e)[i].Value - (*e)[1].Value));
    }
    plan.Base = static_cast<long long>(lo);
    plan.Stride = g == 0 ? 1 : static_cast<long long>(g);
    plan.Entries = static_cast<long long>((hi - lo) / plan.Stride) + 1;
    const double distinct = std::min(static_cast<double>(plan.Entries), plan.Pairs);
    // The histogram, the result, and the working copies: the term list and
    // one function's value positions.
    int widest = 0;
    for (const CXTerm& term : terms) widest = std::max(widest, funcs[term.Second].Count);
    plan.Bytes = 8.0 * static_cast<double>(plan.Entries) + 16.0 * (distinct + 1) +
                 static_cast<double>(sizeof(CXTailTable)) + 8.0 * widest +
                 static_cast<double>(sizeof(CXTerm)) * static_cast<double>(terms.size());
    plan.Possible = true;
    return plan;
}

CXTailTable* CXTailTable::Build(const CXFreqFunct* funcs, const std::vector<CXTerm>& terms, const CXPlan& plan,
                                const CXTabulationMonitor* monitor) {
    if (!plan.Possible || plan.Entries > (1LL << 31)) return nullptr;
    // Dense histogram of the statistic over Base + k * Stride. Every addition
    // is exact: the callers build tables only for path totals below 2^53.
    std::unique_ptr<double[]> hist(TryAlloc<double>(plan.Entries));
    if (!hist) return nullptr;
    std::fill(hist.get(), hist.get() + plan.Entries, 0.0);
    const long long stride = plan.Stride;
    std::vector<long long> second;
    double sincePoll = 0.0;
    for (const CXTerm& term : terms) {
        const CXFreqFunct& f = funcs[term.First];
        const CXFreqFunct& g = funcs[term.Second];
        // Positions of the second function's values relative to its first.
        second.resize(static_cast<std::size_t>(g.Count));
        for (int j = 1; j <= g.Count; ++j) second[j - 1] = (g[j].Value - g[1].Value) / stride;
        const __int128 start = static_cast<__int128>(g[1].Value) - term.Offset - plan.Base;
        for (int i = 1; i <= f.Count; ++i) {
            double* row = hist.get() + static_cast<long long>((f[i].Value + start) / stride);
            const double w = term.Weight * f[i].Freq;
            for (int j = 1; j <= g.Count; ++j) row[second[j - 1]] += w * g[j].Freq;
            sincePoll += g.Count;
            if (monitor != nullptr && sincePoll > 4e6) {
                monitor->Poll();
                sincePoll = 0.0;
            }
        }
    }
    long long distinct = 0;
    for (long long k = 0; k < plan.Entries; ++k) distinct += hist[k] != 0.0;
    std::unique_ptr<CXTailTable> table(new (std::nothrow) CXTailTable());
    if (!table) return nullptr;
    // Slot 0 stays unused, so that index 1 is the first entry.
    std::unique_ptr<long long[]> values(TryAlloc<long long>(distinct + 1));
    std::unique_ptr<double[]> tails(TryAlloc<double>(distinct + 1));
    if (!values || !tails) return nullptr;
    table->Values = values.release();
    table->Tails = tails.release();
    table->Size = static_cast<int>(distinct);
    // Upper-tail counts from the largest statistic down.
    double tail = 0.0;
    int k = table->Size;
    for (long long e = plan.Entries - 1; e >= 0; --e) {
        if (hist[e] == 0.0) continue;
        tail += hist[e];
        table->Values[k] = plan.Base + e * stride;
        table->Tails[k] = tail;
        --k;
    }
    return table.release();
}

CXTailTable::~CXTailTable() {
    delete[] Values;
    delete[] Tails;
}

long long CXTailTable::Bytes() const {
    return static_cast<long long>(sizeof(CXTailTable)) + (static_cast<long long>(Size) + 1) * 16;
}

double CXTailTable::Count(long long t) const {
    // First index whose value reaches t.
    const long long* begin = Values + 1;
    const long long* at = std::lower_bound(begin, begin + Size, t);
    return at == begin + Size ? 0.0 : Tails[1 + (at - begin)];
}

int CXTailTable::FirstAtMost(double alpha, double total) const {
    // Tails decrease, so Tails[k] / total <= alpha holds from some index on.
    int lo = 1, hi = Size + 1;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (Tails[mid] / total <= alpha)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}
