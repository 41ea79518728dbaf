// The tabulation as the library did it before the wave engine, kept as the
// baseline of the benchmarks: one row of node lists updated left to right,
// each merge a counting pass, a fresh array of exactly the merged count and a
// writing pass that merges and shifts, the old array then released. Node
// lists rise strictly in every tabulation, so only that form of the merge is
// kept here.
#include "BaselineTabulation.h"

#include <climits>
#include <cstdlib>
#include <new>
#include <numeric>
#include <stdexcept>

namespace baseline {

namespace {

using CXNode = CXFreqFunct::CXNode;

// The merged count of strictly increasing inputs, one merged node per step;
// false when the merged values do not rise strictly (an input is not
// strictly increasing).
bool StrictMergedCount(const CXNode* f, int cf, const CXNode* g, int cg, long long& count) {
    const CXNode* x = f + 1;
    const CXNode* const xe = f + cf + 1;
    const CXNode* y = g + 1;
    const CXNode* const ye = g + cg + 1;
    long long n = 0;
    long long prev = LLONG_MIN;
    bool rising = true;
    while (x != xe && y != ye) {
        const long long a = x->Value, b = y->Value;
        long long v;
        if (a < b) {
            v = a;
            ++x;
        } else if (b < a) {
            v = b;
            ++y;
        } else {
            v = a;
            ++x;
            ++y;
        }
        rising &= v > prev;
        prev = v;
        ++n;
    }
    for (; x != xe; ++x, ++n) {
        rising &= x->Value > prev;
        prev = x->Value;
    }
    for (; y != ye; ++y, ++n) {
        rising &= y->Value > prev;
        prev = y->Value;
    }
    count = n;
    return rising;
}

// The merge of strictly increasing inputs, shifted by d, into nodes
// 1..count of out, one merged node per step: the smaller head, or both heads
// with f's frequency first when they are equal. Returns false, having
// written nothing outside 1..count, when the merged values do not rise
// strictly (then an input is not strictly increasing) or do not fill exactly
// `count` nodes.
bool StrictMergeShift(const CXNode* f, int cf, const CXNode* g, int cg, long long d, CXNode* out, int count) {
    const CXNode* x = f + 1;
    const CXNode* const xe = f + cf + 1;
    const CXNode* y = g + 1;
    const CXNode* const ye = g + cg + 1;
    CXNode* w = out + 1;
    CXNode* const we = out + count + 1;
    long long prev = LLONG_MIN;
    bool rising = true;
    while (x != xe && y != ye && w != we) {
        const long long a = x->Value, b = y->Value;
        long long v;
        if (a < b) {
            v = a;
            w->Freq = x->Freq;
            ++x;
        } else if (b < a) {
            v = b;
            w->Freq = y->Freq;
            ++y;
        } else {
            v = a;
            w->Freq = x->Freq + y->Freq;
            ++x;
            ++y;
        }
        w->Value = v + d;
        rising &= v > prev;
        prev = v;
        ++w;
    }
    for (; x != xe && w != we; ++x, ++w) {
        rising &= x->Value > prev;
        prev = x->Value;
        w->Value = x->Value + d;
        w->Freq = x->Freq;
    }
    for (; y != ye && w != we; ++y, ++w) {
        rising &= y->Value > prev;
        prev = y->Value;
        w->Value = y->Value + d;
        w->Freq = y->Freq;
    }
    return rising && x == xe && y == ye && w == we;
}

// A node list: nodes[1..count], from an allocation of count + 1 nodes.
struct List {
    CXNode* Nodes = nullptr;
    int Count = 0;
};

CXNode* Alloc(long long n) {
    return static_cast<CXNode*>(::operator new[](static_cast<std::size_t>(n + 1) * sizeof(CXNode)));
}

void Release(List& f) {
    ::operator delete[](f.Nodes);
    f.Nodes = nullptr;
}

void Shift(List& f, long long d) {
    for (int i = 1; i <= f.Count; ++i) f.Nodes[i].Value += d;
}

// f becomes f merged with g, every value shifted by d.
void MergeShift(List& f, const List& g, long long d, Stats& stats) {
    long long count;
    if (!StrictMergedCount(f.Nodes, f.Count, g.Nodes, g.Count, count) || count > INT_MAX)
        throw std::logic_error("baseline: node lists that do not rise");
    CXNode* out = Alloc(count);
    stats.Held += (count + 1) * static_cast<long long>(sizeof(CXNode));
    if (stats.Held > stats.Peak) stats.Peak = stats.Held;
    if (!StrictMergeShift(f.Nodes, f.Count, g.Nodes, g.Count, d, out, static_cast<int>(count))) std::abort();
    stats.Held -= (f.Count + 1) * static_cast<long long>(sizeof(CXNode));
    Release(f);
    f.Nodes = out;
    f.Count = static_cast<int>(count);
}

void Copy(List& f, const List& g, Stats& stats) {
    stats.Held -= (f.Count + 1) * static_cast<long long>(sizeof(CXNode));
    Release(f);
    f.Nodes = Alloc(g.Count);
    stats.Held += (g.Count + 1) * static_cast<long long>(sizeof(CXNode));
    if (stats.Held > stats.Peak) stats.Peak = stats.Held;
    f.Count = g.Count;
    for (int i = 1; i <= g.Count; ++i) f.Nodes[i] = g.Nodes[i];
}

std::vector<List> Start(int count, Stats& stats) {
    std::vector<List> f(static_cast<std::size_t>(count));
    for (List& x : f) {
        x.Nodes = Alloc(1);
        x.Nodes[1] = CXNode(0, 1.0);
        x.Count = 1;
    }
    stats.Held = stats.Peak = count * 2 * static_cast<long long>(sizeof(CXNode));
    return f;
}

std::vector<std::vector<CXNode>> Finish(std::vector<List>& f) {
    std::vector<std::vector<CXNode>> out;
    for (List& x : f) {
        out.emplace_back(x.Nodes + 1, x.Nodes + 1 + x.Count);
        Release(x);
    }
    return out;
}

}  // namespace

std::vector<std::vector<CXNode>> Tabulate(int m, int n, Stats& stats) {
    if (m > n) std::swap(m, n);
    if (m == n) {
        // The reduced tabulation of the square lattice.
        const int h = m / 2;
        std::vector<List> f = Start(h + 1, stats);
        auto sq = [](long long v) { return v * v; };
        if (h > 0) {
            Shift(f[0], 1);
            for (int i = 1;; ++i) {
                Copy(f[i], f[i - 1], stats);
                for (int k = 1; k <= f[i].Count; ++k) f[i].Nodes[k].Freq *= 2.0;
                if (i + 1 > h) break;
                Shift(f[0], sq(i + 1));
                for (int j = 1; j <= i; ++j) MergeShift(f[j], f[j - 1], sq(static_cast<long long>(j) - i - 1), stats);
            }
        }
        for (int y = h + 1; y <= m; ++y) {
            Shift(f[0], sq(y));
            for (int x = 1; x <= m - y; ++x) MergeShift(f[x], f[x - 1], sq(static_cast<long long>(x) - y), stats);
        }
        return Finish(f);
    }
    const long long l = std::lcm<long long>(m, n);
    const long long stepM = l / m, stepN = l / n;
    const int a = (m + n) / 2;
    std::vector<List> f = Start(m + 1, stats);
    auto sq = [](long long v) { return v * v; };
    long long s = 0;
    for (int i = 1; i <= m; ++i) {
        s += sq(static_cast<long long>(i) * stepM);
        Shift(f[i], s);
    }
    for (int j = 1; j <= a; ++j) {
        const long long down = static_cast<long long>(j) * stepN;
        Shift(f[0], sq(down));
        const int last = j <= a - m ? m : a - j;
        for (int k = 1; k <= last; ++k) MergeShift(f[k], f[k - 1], sq(static_cast<long long>(k) * stepM - down), stats);
    }
    return Finish(f);
}

}  // namespace baseline
