// Exact upper-tail probabilities of one or a few observed integer statistics,
// tie-free or tied, by a tabulation from both ends that keeps only the
// partial statistics whose outcome is still open.
#ifndef QUORVANE_CXBOUNDEDTAILPROB_H
#define QUORVANE_CXBOUNDEDTAILPROB_H

#include <quorvane_export.h>

#include <memory>
#include <vector>

#include "../statistic/CXCVM.h"

class CXBoundedLattice;
class CXTabulationMonitor;

// The walk goes from block end to block end (every block of size 1 without
// ties): a block of size b of which c observations go to the first sample
// moves the path from diagonal d to d + b, carries the weight C(b, c) and adds
// b V^2, V the running value at the block's end; U is the sum of those terms
// (as CXCvMTest and CXCvMTestTies compute it). A pass over the block ends
// gives, for every point, the least and the greatest sum still to come on the
// way to the end, and the same for the sums that lead to it.
//
// Two halves meet at the block end nearest the middle. Forward from the
// origin, a partial statistic s at a point is dropped when s plus the
// greatest rest stays below every threshold, and its count times the number
// of completions C(rest, rest of the first sample) is folded into a sure
// count when s plus the least rest reaches them; only the open ones are kept,
// per point as a sorted (value, count) list or a dense window (Storage).
// Backward from the end the same is done for the sums after a point, against
// the prefixes the forward half left open (their least and greatest sums and
// their count). At the split, pairs
// of open values are counted by a tail convolution per point. Without ties
// the sums after a point are the partial sums into its mirror image, so one
// half, run to the split, serves both sides: the pairs are its open lists
// against their mirrors', and open prefixes against mirrored sure ones (with
// an odd total, across the step from the split to the next diagonal, whose
// mirror is the split). Its dense windows lie in one ring, a diagonal's
// windows over the sources that its points still to come no longer read, so
// that about one diagonal is held at the middle.
//
// Counts are exact integers while C(m + n, m) < 2^128 (64-bit words below
// 2^64, 128-bit ones up to 2^128; the node counts of a half in 64 bits
// wherever they fit), the p-value their ratio rounded once to the nearest
// double. Beyond 2^128, within the double range, counts are compensated
// doubles (CXCompensatedCount, 12 bytes; every count, completion and product
// within 4 (m + n + 2) 2^-76 of the exact one, relative) wherever that plan
// fits the monitor's budget: the p-value is then their quotient rounded once,
// within 1 unit in the last place of the exact ratio for m + n below 2^18.
// Where only the plan in doubles fits, counts are doubles and p drifts from
// the exact ratio by up to about m + n units in the last place. Beyond the
// double range counts are long doubles (where those have a wider exponent).
// Beyond 2^128 p is clamped to [0, 1]. The
// points of one diagonal (the chunks of their windows) are split over the
// monitor's threads; results do not depend on the thread count.
class QUORVANE_API CXBoundedTailProb : public CXCVM {
public:
    // How the counts are held: exact words of 64 or 128 bits, or doubles.
    // Extended: long doubles, where C(m + n, m) is beyond the double range.
    enum ECounts { Exact64, Exact128, Rounded, Extended };

    // Sizes in either order (the smaller becomes SizeM; U is the same with
    // the samples swapped). blocks: 1-based block sizes in ascending order of
    // value, blocks[1..blockCount], each at least 1, adding up to m + n; null
    // or blockCount 0 for samples without ties. Throws std::invalid_argument
    // for bad sizes or blocks and std::overflow_error beyond the supported
    // range (statistics beyond 64 bits, a path total beyond the long double
    // range, or beyond the double range where long doubles reach no further).
    // The monitor (may be null; it must outlive the object) receives the byte
    // accounting of the bounds here and of every tabulation, its stop
    // requests are polled, and its ThreadCount is used.
    CXBoundedTailProb(int m, int n, const int* blocks, int blockCount, CXTabulationMonitor* monitor);
    ~CXBoundedTailProb() override;
    CXBoundedTailProb(const CXBoundedTailProb&) = delete;
    CXBoundedTailProb& operator=(const CXBoundedTailProb&) = delete;

    // The most bytes a call of PValues or ExactCounts with `thresholds`
    // thresholds (repeats counted), the distinct ones inside the attainable
    // range all in [tLo, tHi], holds at once on the monitor's thread count:
    // every byte of its tabulation, its sure counts by threshold and its
    // result arrays, from the bounds alone, without tabulating; 0 when no
    // threshold there needs a tabulation. The bounds' own bytes (held since
    // construction) are not included. The tabulation reserves with the same
    // rule, so its accounted peak never passes the plan.
    long long PlannedBytes(long long tLo, long long tHi, int thresholds = 1) const;
    // The same for the thresholds t[0..count-1] of one call.
    long long PlannedBytes(const long long* t, int count) const;

    // p[i] = P(U >= t[i]) for i below count, in any order, repeats allowed:
    // one tabulation serves all of them. Exactly 1 at or below the smallest
    // attainable U and exactly 0 above the largest, without tabulating.
    // Throws what the monitor throws (CXBudgetExceeded, CXTabulationStopped)
    // and std::bad_alloc; all storage of the tabulation is released then.
    void PValues(const long long* t, int count, double* p);
    double operator()(long long t);

    // The number of labellings with U >= t[i], exact; only while Counts() is
    // not Rounded (throws std::logic_error otherwise).
    void ExactCounts(const long long* t, int count, unsigned __int128* counts);

    // P(T >= x) for a real statistic: x rounded onto the lattice with ToInt;
    // NaN for a NaN quotient x / Unit, 0 above and 1 below the 64-bit range.
    double operator()(double x);

    // Smallest and largest attainable U.
    long long MinStatistic() const { return MinU; }
    long long MaxStatistic() const { return MaxU; }
    ECounts Counts() const { return Kind; }
    // C(m + n, m): exact while counts are exact; as a double (infinite
    // beyond the double range); as a long double (rounded once).
    unsigned __int128 ExactTotal() const { return TotalWord; }
    double Total() const { return TotalDouble; }
    long double TotalExtended() const { return TotalLong; }

    // How the open values of a point are held: as sorted (value, count)
    // lists, or as dense windows of counts by value / stride (no value words,
    // summed without merges, many times faster, but with a slot for every
    // value of the stride in the open range). AnyStorage (the default): the
    // windows unless they would take more than twice the bytes of the lists.
    // The results are the same while counts are exact (C(m + n, m) < 2^128);
    // beyond, the rounded sums of the two may differ in the last digits where
    // several thresholds share a call.
    enum EStorage { AnyStorage, NodeLists, DenseWindows };
    EStorage Storage;

    // How counts beyond 2^128 within the double range are held: AnyRounding
    // (the default), compensated where their plan (on one thread) fits the
    // monitor's budget besides what it holds, else doubles; or always one of
    // them. PlannedBytes plans the bytes of the counts that will run.
    enum ERounding { AnyRounding, PlainDoubles, CompensatedDoubles };
    ERounding Rounding;
    // Whether a call for `thresholds` thresholds in [tLo, tHi] would count
    // in compensated doubles under a budget of `budget` bytes (0: none),
    // beside what the monitor holds now, by Rounding as it stands.
    bool CompensatedPlanned(long long tLo, long long tHi, int thresholds, long long budget) const;

    // Figures of the last tabulation: nodes (list entries or window slots)
    // stored over all points, the most held at once, and the threads it used.
    long long NodesStored;
    long long PeakNodes;
    int ThreadsUsed;
    bool CompensatedUsed;  // its counts were compensated doubles

    // a / b rounded once to the nearest double, a half to the even one, for
    // a <= b (b >= 1) or b = 1 (a itself); throws std::invalid_argument for
    // a > b > 1.
    static double Ratio(unsigned __int128 a, unsigned __int128 b);

private:
    CXTabulationMonitor* Monitor;
    ECounts Kind;
    unsigned __int128 TotalWord;
    double TotalDouble;
    long double TotalLong;
    long long MinU, MaxU;
    // The bounds of every block end, from the pass made here.
    std::unique_ptr<CXBoundedLattice> Lattice;

    // The tabulation for the sorted distinct thresholds `open`, all inside
    // (MinU, MaxU]: counts[j] = labellings with U >= open[j]. Node counts of
    // type Node, sure counts and pairs of type Count. `asked`: the
    // thresholds of the call, repeats counted (its arrays).
    template <class Node, class Count>
    void Tabulate(const std::vector<long long>& open, int asked, std::vector<Count>& counts);
    // The bytes of a node's count word and of a sure count, by Counts() and
    // whether counts are compensated.
    long long WordBytes(bool compensated) const;
    long long CountBytes(bool compensated) const {
        return Kind == Exact128 || Kind == Extended ? 16 : compensated ? 12 : 8;
    }
    // Whether counts beyond 2^128 are compensated for q distinct thresholds
    // in [tLo, tHi], asked for `asked` (Rounding, and the budget).
    bool CompensatedFits(long long tLo, long long tHi, int q, int asked) const;
    bool CompensatedFitsIn(long long tLo, long long tHi, int q, int asked, long long budget) const;
    // The bytes planned for them on `threads` threads.
    long long Footprint(long long tLo, long long tHi, int q, int asked, bool compensated, int threads) const;
};

#endif
