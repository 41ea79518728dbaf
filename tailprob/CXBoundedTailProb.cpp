/*
 * Answers threshold queries with exact counts or p-values, and plans the bytes they will take. The
 * constructor fixes the sizes, the kind of counting and the bounds of the walk, which later calls
 * only read. A query settles thresholds outside the attainable range directly, sorts the others
 * and strips repeats, runs one tabulation in the number type that the kind calls for, and finds
 * each answer again by binary search. The planning methods use the same clamping, the same choice
 * of type and the same footprint rule, so a change to one side has to be made to the other.
 */
#include "tailprob/CXBoundedTailProb.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <type_traits>

#include "statistic/CXTieBlocks.h"
#include "tailprob/CXBoundedFootprint.h"
#include "tailprob/CXBoundedLattice.h"
#include "tailprob/CXBoundedTabulation.h"
#include "tailprob/CXCVMTailProb.h"
#include "tailprob/CXCompensatedCount.h"
#include "tailprob/CXExactRatio.h"
#include "tailprob/CXPathTotal.h"
#include "tailprob/CXTabulationMonitor.h"

namespace {

using U128 = unsigned __int128;

// Used with Larger in the base initializer, so that SizeM <= SizeN holds before the body runs; the
// lattice requires that order.
int Smaller(int m, int n) { return m > n ? n : m; }
int Larger(int m, int n) { return m > n ? m : n; }

// The block sizes, 1-based: those given, checked, or all of one without ties.
std::vector<int> BlockSizes(long long total, const int* blocks, int blockCount) {
    std::vector<int> sizes;
    if (blocks == nullptr || blockCount == 0) {
        // The bound leaves room for total + 1, the length of the 1-based array, within an int.
        if (total > INT_MAX - 1) throw std::overflow_error("sample sizes beyond the supported range");
        sizes.assign(static_cast<std::size_t>(total) + 1, 1);
        // Entry 0 is only there to make the blocks 1-based; at 0 it adds nothing to the total.
        sizes[0] = 0;
    } else {
        CXTieBlocks::CheckedSizes(blocks, blockCount, total, sizes);
    }
    return sizes;
}

}  // namespace

CXBoundedTailProb::CXBoundedTailProb(int m, int n, const int* blocks, int blockCount, CXTabulationMonitor* monitor)
    : CXCVM(Smaller(m, n), Larger(m, n)),
      Storage(AnyStorage),
      Rounding(AnyRounding),
      NodesStored(0),
      PeakNodes(0),
      ThreadsUsed(0),
      CompensatedUsed(false),
      Monitor(monitor),
      Kind(Rounded),
      TotalWord(0),
      TotalDouble(0.0),
      TotalLong(0.0L),
      MinU(0),
      MaxU(0) {
    // Checked before the lattice is made, because its passes add up statistics in 64-bit integers.
    if (!CXCVMTailProb::StatisticsFit(SizeM, SizeN))
        throw std::overflow_error("sample sizes beyond the supported range");
    std::vector<int> sizes = BlockSizes(static_cast<long long>(SizeM) + SizeN, blocks, blockCount);
    const CXPathTotal total(SizeM, SizeN);
    // The size of the path total decides the kind of counting, and the lattice needs that kind to
    // settle the width of its node counts, so the total comes first.
    Kind = total.Kind;
    TotalWord = total.Word;
    TotalDouble = total.Double;
    TotalLong = total.Long;
    Lattice.reset(new CXBoundedLattice(SizeM, SizeN, StepM, StepN, std::move(sizes), Kind, Monitor));
    MinU = Lattice->MinU;
    MaxU = Lattice->MaxU;
}

CXBoundedTailProb::~CXBoundedTailProb() = default;

// The width of a node's count, which can be less than that of a sure count: with Exact128 and
// halves that fit 64 bits, a node takes 8 bytes here while CountBytes gives 16.
long long CXBoundedTailProb::WordBytes(bool compensated) const {
    return Lattice->WideNodes || Kind == Extended ? 16 : compensated ? 12 : 8;
}

// Only the bytes are wanted here; the choice between lists and windows lands in a local and is
// dropped, and the tabulation makes it again by the same rule.
long long CXBoundedTailProb::Footprint(long long tLo, long long tHi, int q, int asked, bool compensated,
                                       int threads) const {
    bool dense = false;
    return CXBoundedFootprint(*Lattice, WordBytes(compensated), CountBytes(compensated))
        .ChooseStorage(tLo, tHi, q, asked, Storage, threads, dense);
}

bool CXBoundedTailProb::CompensatedFits(long long tLo, long long tHi, int q, int asked) const {
    return CompensatedFitsIn(tLo, tHi, q, asked, Monitor != nullptr ? Monitor->MaxBytes : 0);
}

bool CXBoundedTailProb::CompensatedFitsIn(long long tLo, long long tHi, int q, int asked, long long budget) const {
    // The order of the tests matters: exact and extended kinds and forced doubles are refused
    // first, then forced compensation or the lack of a budget accepts without a plan, and only
    // AnyRounding under a budget comes to the comparison below.
    if (Kind != Rounded || Rounding == PlainDoubles) return false;
    if (Rounding == CompensatedDoubles || budget <= 0) return true;
    // Decided on one thread, so that the counts do not depend on the threads.
    const long long held = Monitor != nullptr ? Monitor->LiveBytes : 0;
    // What the monitor holds already counts against the budget: with 1000 bytes allowed and 300
    // held, a plan of 700 fits and one of 701 does not.
    return held + Footprint(tLo, tHi, q, asked, true, 1) <= budget;
}

bool CXBoundedTailProb::CompensatedPlanned(long long tLo, long long tHi, int thresholds, long long budget) const {
    // MinU itself needs no tabulation, as every labelling reaches it, so the open range begins one
    // above it; MaxU still belongs to it.
    if (tLo <= MinU) tLo = MinU + 1;
    if (tHi > MaxU) tHi = MaxU;
    if (tLo > tHi || thresholds <= 0) return false;
    // Taken in 128 bits so that neither the difference nor the added 1 can overflow. For tLo = 10,
    // tHi = 12 and 5 thresholds the span is 3, so q is 3 while the 5 asked for still size the
    // call's arrays.
    const __int128 span = static_cast<__int128>(tHi) - tLo + 1;
    const int q = span < thresholds ? static_cast<int>(span) : thresholds;
    return CompensatedFitsIn(tLo, tHi, q, thresholds, budget);
}

long long CXBoundedTailProb::PlannedBytes(long long tLo, long long tHi, int thresholds) const {
    if (tLo <= MinU) tLo = MinU + 1;
    if (tHi > MaxU) tHi = MaxU;
    if (tLo > tHi || thresholds <= 0) return 0;
    // No more distinct thresholds than values in [tLo, tHi].
    const __int128 span = static_cast<__int128>(tHi) - tLo + 1;
    const int q = span < thresholds ? static_cast<int>(span) : thresholds;
    const int threads = Monitor != nullptr ? std::max(1, Monitor->ThreadCount()) : 1;
    // The choice of compensated counts is made for one thread inside CompensatedFits, the bytes
    // are then planned for the monitor's threads: the thread count alters the plan but not the
    // kind of result.
    return Footprint(tLo, tHi, q, thresholds, CompensatedFits(tLo, tHi, q, thresholds), threads);
}

// Filters, sorts and strips repeats just as PValues does, so that the plan sees the same first and
// last threshold and the same q as the run. The full count, repeats and outside thresholds
// included, goes in as the number asked.
long long CXBoundedTailProb::PlannedBytes(const long long* t, int count) const {
    if (t == nullptr || count <= 0) return 0;
    std::vector<long long> open;
    for (int i = 0; i < count; ++i)
        if (t[i] > MinU && t[i] <= MaxU) open.push_back(t[i]);
    if (open.empty()) return 0;
    std::sort(open.begin(), open.end());
    open.erase(std::unique(open.begin(), open.end()), open.end());
    const int threads = Monitor != nullptr ? std::max(1, Monitor->ThreadCount()) : 1;
    const int q = static_cast<int>(open.size());
    return Footprint(open.front(), open.back(), q, count, CompensatedFits(open.front(), open.back(), q, count),
                     threads);
}

// The node type alone tells whether counts are compensated, and so which word sizes the footprint
// gets; they must agree with the types named in the call. The figures are passed as references, so
// the tabulation writes straight into this object's members.
template <class Node, class Count>
void CXBoundedTailProb::Tabulate(const std::vector<long long>& open, int asked, std::vector<Count>& counts) {
    const bool compensated = std::is_same<Node, CXCompensatedCount>::value;
    const CXBoundedFootprint footprint(*Lattice, WordBytes(compensated), CountBytes(compensated));
    CXBoundedTabulation<Node, Count> tabulation(*Lattice, footprint, Storage, Monitor, open, asked,
                                                CXTabulationFigures{NodesStored, PeakNodes, ThreadsUsed});
    tabulation.Run(counts);
}

void CXBoundedTailProb::ExactCounts(const long long* t, int count, unsigned __int128* counts) {
    // Tested before anything else, so a rounded kind throws even for an empty call.
    if (Kind == Rounded || Kind == Extended) throw std::logic_error("counts beyond 2^128 are not exact");
    NodesStored = PeakNodes = 0;
    CompensatedUsed = false;
    ThreadsUsed = 0;
    if (count <= 0) return;
    // When no threshold lies in the open range each count is the full total or 0, and the call
    // ends before it allocates anything.
    if (std::none_of(t, t + count, [&](long long v) { return v > MinU && v <= MaxU; })) {
        for (int i = 0; i < count; ++i) counts[i] = t[i] <= MinU ? TotalWord : 0;
        return;
    }
    std::vector<long long> open;
    open.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        if (t[i] > MinU && t[i] <= MaxU) open.push_back(t[i]);
    std::sort(open.begin(), open.end());
    open.erase(std::unique(open.begin(), open.end()), open.end());
    std::vector<U128> found(open.size());
    if (!open.empty()) {
        // The narrowest types that hold the results: 64-bit words throughout while the total fits
        // them, widened afterwards; beyond that the sure counts and pairs take 128 bits, and the
        // nodes only where the lattice asks for it.
        if (Kind == Exact64) {
            std::vector<std::uint64_t> c;
            Tabulate<std::uint64_t, std::uint64_t>(open, count, c);
            for (std::size_t j = 0; j < c.size(); ++j) found[j] = c[j];
        } else if (Lattice->WideNodes) {
            Tabulate<U128, U128>(open, count, found);
        } else {
            Tabulate<std::uint64_t, U128>(open, count, found);
        }
    }
    // Each threshold in the open range was put into `open`, so lower_bound finds it exactly. For t
    // = 7, 3, 7 within the range, open is 3, 7 and the answers come from entries 1, 0, 1, in the
    // caller's order.
    for (int i = 0; i < count; ++i) {
        if (t[i] <= MinU)
            counts[i] = TotalWord;
        else if (t[i] > MaxU)
            counts[i] = 0;
        else
            counts[i] =
                found[static_cast<std::size_t>(std::lower_bound(open.begin(), open.end(), t[i]) - open.begin())];
    }
}

void CXBoundedTailProb::PValues(const long long* t, int count, double* p) {
    NodesStored = PeakNodes = 0;
    CompensatedUsed = false;
    ThreadsUsed = 0;
    if (count <= 0) return;
    if (std::none_of(t, t + count, [&](long long v) { return v > MinU && v <= MaxU; })) {
        // Nothing to tabulate (and nothing allocated).
        for (int i = 0; i < count; ++i) p[i] = t[i] <= MinU ? 1.0 : 0.0;
        return;
    }
    // Exact counts leave one rounding, that of the quotient. ExactCounts sets the figures of the
    // call anew and fills them itself.
    if (Kind == Exact64 || Kind == Exact128) {
        std::vector<U128> c(static_cast<std::size_t>(count));
        ExactCounts(t, count, c.data());
        for (int i = 0; i < count; ++i) p[i] = Ratio(c[static_cast<std::size_t>(i)], TotalWord);
        return;
    }
    std::vector<long long> open;
    open.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        if (t[i] > MinU && t[i] <= MaxU) open.push_back(t[i]);
    std::sort(open.begin(), open.end());
    open.erase(std::unique(open.begin(), open.end()), open.end());
    // Counts as compensated doubles where their plan fits, else as doubles,
    // or as long doubles beyond the double range; the quotient is rounded to
    // a double.
    std::vector<double> found;
    std::vector<long double> wide;
    std::vector<CXCompensatedCount> compensated;
    const int q = static_cast<int>(open.size());
    // The same test as in PlannedBytes, with the same arguments, so the type that runs is the type
    // that was planned for.
    CompensatedUsed = Kind == Rounded && CompensatedFits(open.front(), open.back(), q, count);
    if (Kind == Extended)
        Tabulate<long double, long double>(open, count, wide);
    else if (CompensatedUsed)
        Tabulate<CXCompensatedCount, CXCompensatedCount>(open, count, compensated);
    else
        Tabulate<double, double>(open, count, found);
    // The total is needed in compensated form only when the counts have it; a plain double below
    // the line would lose the precision they carry. The zero pair is not read in the other cases.
    const CXCompensatedCount::CXPair total =
        CompensatedUsed ? CXCompensatedCount::Binomial(SizeM, SizeN) : CXCompensatedCount::CXPair{0.0, 0.0};
    for (int i = 0; i < count; ++i) {
        if (t[i] <= MinU) {
            p[i] = 1.0;
        } else if (t[i] > MaxU) {
            p[i] = 0.0;
        } else {
            const std::size_t at =
                static_cast<std::size_t>(std::lower_bound(open.begin(), open.end(), t[i]) - open.begin());
            // Each count is divided by the total in its own type. For long doubles the division
            // comes before the narrowing, since both numbers may lie beyond the double range while
            // their quotient does not.
            const double r = Kind == Extended  ? static_cast<double>(wide[at] / TotalLong)
                             : CompensatedUsed ? CXCompensatedCount::Ratio(compensated[at], total)
                                               : found[at] / TotalDouble;
            // Rounded sums can land slightly past the total, so a quotient just above 1 is brought
            // back to 1.
            p[i] = r < 0.0 ? 0.0 : (r > 1.0 ? 1.0 : r);
        }
    }
}

double CXBoundedTailProb::operator()(long long t) {
    double p = 0.0;
    PValues(&t, 1, &p);
    return p;
}

// Tests the quotient before ToInt turns it into an integer. NaN goes first, since it fails both
// comparisons and would pass through them. 2^63 is the first value above the 64-bit range and is
// excluded, while -2^63 still belongs to it, hence >= on one side and < on the other; infinities
// are caught by the same two tests.
double CXBoundedTailProb::operator()(double x) {
    const double y = x / Unit;
    if (std::isnan(y)) return std::numeric_limits<double>::quiet_NaN();
    if (y >= 0x1p63) return 0.0;
    if (y < -0x1p63) return 1.0;
    return (*this)(ToInt(x));
}

double CXBoundedTailProb::Ratio(unsigned __int128 a, unsigned __int128 b) { return CXExactRatio()(a, b); }
