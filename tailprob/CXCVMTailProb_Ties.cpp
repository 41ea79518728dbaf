#include "tailprob/CXCVMTailProb_Ties.h"

#include <cmath>
#include <cstddef>
#include <stdexcept>

#include "freqfunct/CXTailConvolution.h"
#include "tailprob/CXTabulationMonitor.h"

CXCVMTailProb_Ties::CXCVMTailProb_Ties(int m, int n, const int* blocks, int blockCount)
    : CXCVMTailProb_Ties(m, n, blocks, blockCount, nullptr) {}

CXCVMTailProb_Ties::CXCVMTailProb_Ties(int m, int n, const int* blocks, int blockCount, CXTabulationMonitor* monitor)
    : CXCVMTailProb(m, n, monitor), SplitBlock(0), SplitDiagonal(0) {
    const long long total = static_cast<long long>(SizeM) + SizeN;
    if (blockCount < 1 || blockCount > total) throw std::invalid_argument("block count outside 1..m+n");
    Blocks.assign(static_cast<std::size_t>(blockCount) + 1, 0);
    long long sum = 0;
    for (int k = 1; k <= blockCount; ++k) {
        const int b = blocks[k];
        if (b < 1) throw std::invalid_argument("a block of no observations");
        sum += b;
        if (sum > total) break;
        Blocks[static_cast<std::size_t>(k)] = b;
    }
    if (sum != total) throw std::invalid_argument("block sizes do not add up to m + n");

    // The split: the block end nearest the middle diagonal.
    long long best = total, prefix = 0;
    for (int k = 0; k <= blockCount; ++k) {
        if (k > 0) prefix += Blocks[static_cast<std::size_t>(k)];
        const long long gap = prefix * 2 > total ? prefix * 2 - total : total - prefix * 2;
        if (gap < best) {
            best = gap;
            SplitBlock = k;
            SplitDiagonal = static_cast<int>(prefix);
        }
    }

    // Forward: block r moves the path and adds b_r V^2 at its end. Backward,
    // seen from the end (the point (M, N) as origin, the running value there
    // the negative of the forward one, so the same squares): block l moves
    // the path from the end of block l to the end of block l - 1, and the
    // square at that end counts b_{l-1} times; the end of the split block
    // belongs to the forward half, so the last backward move adds nothing.
    // The end of the last block has running value 0 and adds nothing.
    const int forward = SplitBlock, backward = blockCount - SplitBlock;
    std::vector<int> fm(static_cast<std::size_t>(forward) + 1, 0), fw(fm);
    for (int r = 1; r <= forward; ++r)
        fm[static_cast<std::size_t>(r)] = fw[static_cast<std::size_t>(r)] = Blocks[static_cast<std::size_t>(r)];
    std::vector<int> bm(static_cast<std::size_t>(backward) + 1, 0), bw(bm);
    for (int r = 1; r <= backward; ++r) {
        const int l = blockCount - r + 1;
        bm[static_cast<std::size_t>(r)] = Blocks[static_cast<std::size_t>(l)];
        bw[static_cast<std::size_t>(r)] = r < backward ? Blocks[static_cast<std::size_t>(l) - 1] : 0;
    }
    AllocFreqFuncts(2 * (SizeM + 1));
    int rows = 0;
    TabulateHalf(FreqFuncts, fm, fw, rows, blockCount);
    TabulateHalf(FreqFuncts + SizeM + 1, bm, bw, rows, blockCount);
}

CXCVMTailProb_Ties::~CXCVMTailProb_Ties() {}

double CXCVMTailProb_Ties::operator()(double x) const { return CXCVMTailProb::operator()(x); }

void CXCVMTailProb_Ties::Range(long long d, int& lo, int& hi) const {
    lo = d > SizeN ? static_cast<int>(d - SizeN) : 0;
    hi = d < SizeM ? static_cast<int>(d) : SizeM;
}

namespace {
// Replaces the functions' node storage under the monitor's budget.
struct CXBudgeted {
    CXTabulationMonitor* Monitor;
    void Reserve(long long oldCount, long long newCount) const {
        if (Monitor != nullptr) Monitor->Reserve(oldCount, newCount);
    }
    void Assign(CXFreqFunct& to, const CXFreqFunct& from) const {
        Reserve(to.Count, from.Count);
        to = from;
    }
    void MergeShift(CXFreqFunct& to, const CXFreqFunct& from, long long d) const {
        const long long count = to.MergedCount(from);
        Reserve(to.Count, count);
        to.MergeShift(from, static_cast<int>(count), d);
    }
    void Release(CXFreqFunct& f) const {
        if (f.Count == 0) return;
        Reserve(f.Count, 0);
        f.ReSetNodes(0);
    }
};

// Multiplies every frequency by w, a whole number: through the function's own
// scale while w fits in 64 bits, node by node beyond.
void Scale(CXFreqFunct& f, double w) {
    if (w == 1.0) return;
    if (w < 0x1p63) {
        f *= static_cast<long long>(w);
        return;
    }
    for (int q = 1; q <= f.Count; ++q) f[q].Freq *= w;
}
}  // namespace

void CXCVMTailProb_Ties::TabulateHalf(CXFreqFunct* f, const std::vector<int>& moves, const std::vector<int>& weights,
                                      int& rowsDone, int rowsTotal) {
    const CXBudgeted budget{Monitor};
    const int m = SizeM;
    // Every function but f[0] starts empty: only the origin is reached.
    for (int i = 1; i <= m; ++i) budget.Release(f[i]);
    std::vector<double> binom;
    long long d = 0;
    const int count = static_cast<int>(moves.size()) - 1;
    for (int r = 1; r <= count; ++r) {
        const int b = moves[static_cast<std::size_t>(r)];
        const long long w = weights[static_cast<std::size_t>(r)];
        int loOld, hiOld, lo, hi;
        Range(d, loOld, hiOld);
        d += b;
        Range(d, lo, hi);
        // C(b, c) for c = 0..min(b, m), by Pascal rows in doubles (exact while
        // below 2^53).
        const int cmax = b < m ? b : m;
        binom.assign(static_cast<std::size_t>(cmax) + 1, 0.0);
        binom[0] = 1.0;
        for (int row = 1; row <= b; ++row)
            for (int c = row < cmax ? row : cmax; c >= 1; --c)
                binom[static_cast<std::size_t>(c)] += binom[static_cast<std::size_t>(c) - 1];
        // New point i collects the old points i - c, c = 0..b. Going down from
        // the top, every old point read is still unchanged.
        for (int i = hi; i >= lo; --i) {
            const int c0 = i - hiOld > 0 ? i - hiOld : 0;
            const int c1 = i - loOld < b ? i - loOld : b;
            const long long v = static_cast<long long>(i) * StepM - (d - i) * StepN;
            const long long shift = w * (v * v);
            CXFreqFunct& target = f[i];
            if (c0 > 0) {
                // The point was not reached before: start from its first source.
                budget.Assign(target, f[i - c0]);
                Scale(target, binom[static_cast<std::size_t>(c0)]);
            }
            for (int c = c0 + 1; c <= c1; ++c) {
                const long long dc = c == c1 ? shift : 0;
                const double wc = binom[static_cast<std::size_t>(c)];
                if (wc == 1.0) {
                    budget.MergeShift(target, f[i - c], dc);
                } else {
                    budget.Reserve(0, f[i - c].Count);
                    CXFreqFunct scaled(f[i - c]);
                    Scale(scaled, wc);
                    budget.MergeShift(target, scaled, dc);
                    budget.Reserve(scaled.Count, 0);
                }
            }
            if (c1 == c0) target += shift;
            if (Monitor != nullptr) Monitor->Poll();
        }
        // Points below the new range are left behind for good.
        for (int i = loOld; i < lo; ++i) budget.Release(f[i]);
        ReportRow(++rowsDone, rowsTotal);
    }
}

double CXCVMTailProb_Ties::operator()(long long t) const {
    const CXTailConvolution conv;
    const int m = SizeM;
    const CXFreqFunct* f = FreqFuncts;
    const CXFreqFunct* g = FreqFuncts + m + 1;
    int lo, hi;
    Range(SplitDiagonal, lo, hi);
    double sum = 0.0;
    for (int i = lo; i <= hi; ++i) sum += conv(f[i], g[m - i], t);
    return sum;
}
