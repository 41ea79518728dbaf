#include "freqfunct/CXFreqFunct.h"

#include <climits>
#include <new>
#include <stdexcept>

using CXNode = CXFreqFunct::CXNode;

// One element more than the nodes: slot 0 stays unused, so that Nodes[1] is
// the first node and the pointer is the allocation itself.
CXNode* CXFreqFunct::AllocNodes(int n) {
    const std::size_t count = n < 1 ? 1 : static_cast<std::size_t>(n);
    return static_cast<CXNode*>(::operator new[]((count + 1) * sizeof(CXNode)));
}

void CXFreqFunct::FreeNodes(CXNode* nodes) { ::operator delete[](nodes); }

namespace {
void FillDefault(CXNode* nodes, int n) {
    for (int i = 1; i <= n; ++i) nodes[i] = CXNode();
}
// Node storage owned until released: keeps a temporary from leaking when a
// later allocation throws.
struct NodeHolder {
    CXNode* Nodes;
    void (*Free)(CXNode*);
    ~NodeHolder() { Free(Nodes); }
};
}  // namespace

CXFreqFunct::CXFreqFunct(int n) : Nodes(nullptr), Count(n < 0 ? 0 : n) {
    Nodes = AllocNodes(Count);
    FillDefault(Nodes, Count);
}

CXFreqFunct::CXFreqFunct(const CXFreqFunct& other) : Nodes(nullptr), Count(other.Count < 0 ? 0 : other.Count) {
    Nodes = AllocNodes(Count);
    for (int i = 1; i <= Count; ++i) Nodes[i] = other.Nodes[i];
}

CXFreqFunct::~CXFreqFunct() { FreeNodes(Nodes); }

CXFreqFunct& CXFreqFunct::operator=(const CXFreqFunct& other) {
    if (this == &other) return *this;
    const int n = other.Count < 0 ? 0 : other.Count;
    if (n != Count) {
        // Release first, and leave the object empty and destructible should
        // the new allocation fail.
        FreeNodes(Nodes);
        Nodes = nullptr;
        Count = 0;
        Nodes = AllocNodes(n);
        Count = n;
    }
    for (int i = 1; i <= Count; ++i) Nodes[i] = other.Nodes[i];
    return *this;
}

CXFreqFunct& CXFreqFunct::operator+=(long long d) {
    for (int i = 1; i <= Count; ++i) Nodes[i].Value += d;
    return *this;
}

CXFreqFunct& CXFreqFunct::operator*=(long long k) {
    const double factor = static_cast<double>(k);
    for (int i = 1; i <= Count; ++i) Nodes[i].Freq *= factor;
    return *this;
}

// The merge visits the nodes of both functions in the order of a stable merge
// (this function's node first on equal values, the argument's node only when
// strictly smaller) and collapses every run of adjacent equal values, adding
// frequencies from left to right. Counting and writing follow the same order,
// so MergeShift fills exactly the count that MergedCount reports.
//
// Every function of a tabulation has strictly increasing values. For such
// inputs a run of equal values holds at most two nodes, this function's
// first, so the merged list is the union of the values with frequency f, g or
// f + g (in that order of addition). Both passes first try that form, one
// merged node per step, while checking that the merged values rise strictly:
// they do exactly when both inputs rise strictly, and then the result is the
// stable merge's, node for node and bit for bit. Otherwise the plain stable
// merge runs, from the start.
namespace {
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
}  // namespace

long long CXFreqFunct::MergedCount(const CXFreqFunct& g) const {
    const CXNode* f = Nodes;
    const CXNode* h = g.Nodes;
    const int cf = Count, cg = g.Count;
    long long n;
    if (StrictMergedCount(f, cf < 0 ? 0 : cf, h, cg < 0 ? 0 : cg, n)) {
        if (n > INT_MAX) throw std::length_error("frequency function too large");
        return n;
    }
    int i = 1, j = 1;
    long long last;
    if (i <= cf && (j > cg || !(h[j].Value < f[i].Value)))
        last = f[i++].Value;
    else if (j <= cg)
        last = h[j++].Value;
    else
        return 0;
    n = 1;
    while (i <= cf && j <= cg) {
        const long long a = f[i].Value, b = h[j].Value;
        long long v;
        if (b < a) {
            v = b;
            ++j;
        } else {
            v = a;
            ++i;
        }
        n += v != last;
        last = v;
    }
    for (; i <= cf; ++i) {
        n += f[i].Value != last;
        last = f[i].Value;
    }
    for (; j <= cg; ++j) {
        n += h[j].Value != last;
        last = h[j].Value;
    }
    if (n > INT_MAX) throw std::length_error("frequency function too large");
    return n;
}

namespace {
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
}  // namespace

CXFreqFunct& CXFreqFunct::MergeShift(const CXFreqFunct& g, int count, long long d) {
    const CXNode* f = Nodes;
    const CXNode* h = g.Nodes;
    const int cf = Count, cg = g.Count;
    CXNode* out = AllocNodes(count);
    NodeHolder hold{out, &CXFreqFunct::FreeNodes};
    // Inputs that rise strictly, as in every tabulation, take the fast path;
    // its result is the stable merge's, node for node. Anything else is
    // merged afresh by the plain loop.
    if (StrictMergeShift(f, cf < 0 ? 0 : cf, h, cg < 0 ? 0 : cg, d, out, count)) {
        hold.Nodes = nullptr;
        FreeNodes(Nodes);
        Nodes = out;
        Count = count;
        return *this;
    }
    CXNode* w = out;  // last node written
    CXNode* end = out + count;
    auto visit = [&](const CXNode& x) {
        const long long v = x.Value + d;
        if (w != out && v == w->Value) {
            w->Freq += x.Freq;
        } else {
            if (w == end) throw std::logic_error("MergeShift: count does not match the merge");
            ++w;
            w->Value = v;
            w->Freq = x.Freq;
        }
    };
    int i = 1, j = 1;
    while (i <= cf && j <= cg) {
        if (h[j].Value < f[i].Value)
            visit(h[j++]);
        else
            visit(f[i++]);
    }
    while (i <= cf) visit(f[i++]);
    while (j <= cg) visit(h[j++]);
    if (w != end) throw std::logic_error("MergeShift: count does not match the merge");
    hold.Nodes = nullptr;
    FreeNodes(Nodes);
    Nodes = out;
    Count = count;
    return *this;
}

CXFreqFunct& CXFreqFunct::operator+=(const CXFreqFunct& g) {
    return MergeShift(g, static_cast<int>(MergedCount(g)), 0);
}

void CXFreqFunct::MergeTo(CXFreqFunct& target) const {
    if (Count <= 0) {
        target.ReSetNodes(0);
        return;
    }
    NodeHolder w{AllocNodes(Count), &CXFreqFunct::FreeNodes};
    int k = 1;
    w.Nodes[1] = Nodes[1];
    for (int j = 2; j <= Count; ++j) {
        if (Nodes[j].Value == w.Nodes[k].Value) {
            w.Nodes[k].Freq += Nodes[j].Freq;
        } else {
            ++k;
            w.Nodes[k] = Nodes[j];
        }
    }
    target.ReSetNodes(k);
    for (int i = 1; i <= k; ++i) target.Nodes[i] = w.Nodes[i];
}

void CXFreqFunct::ReSetNodesUnset(int n) {
    if (n == Count) return;
    FreeNodes(Nodes);
    Nodes = nullptr;
    Count = 0;
    Nodes = AllocNodes(n);
    Count = n;
}

void CXFreqFunct::ReSetNodes(int n) {
    if (n == Count) return;
    FreeNodes(Nodes);
    Nodes = nullptr;
    Count = 0;
    const int size = n < 1 ? 1 : n;
    Nodes = AllocNodes(size);
    FillDefault(Nodes, size);
    Count = n;
}

// The window is searched from its top: the tail convolution walks a window
// whose top moves down to just below the previous result, so the bound lies
// a few nodes below the top. Steps of doubling length bracket it; a bisection
// of the bracket finishes. With strictly increasing values the result is the
// one index that the plain bisection finds as well.
int CXFreqFunct::MinIndexNotLessThanSlow(long long v, int lo, int hi) const {
    // Value(lo) < v <= Value(hi).
    int step = 1;
    while (hi - lo > step) {
        const int probe = hi - step;
        if (Nodes[probe].Value < v) {
            lo = probe;
            break;
        }
        hi = probe;
        step *= 2;
    }
    while (hi - lo > 1) {
        const int mid = lo + (hi - lo) / 2;
        if (Nodes[mid].Value < v)
            lo = mid;
        else
            hi = mid;
    }
    return hi;
}

void CXFreqFunct::ToCumus(int n) {
    if (n == 0 || n > Count) n = Count;
    for (int i = 2; i <= n; ++i) Nodes[i].Freq += Nodes[i - 1].Freq;
}

void CXFreqFunct::ToTails(int n) {
    if (n < 1) n = 1;
    for (int i = Count - 1; i >= n; --i) Nodes[i].Freq += Nodes[i + 1].Freq;
}
