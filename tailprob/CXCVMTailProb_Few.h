// Exact tail probabilities when the smaller sample has at most 3 values: the
// positions of those values are enumerated directly, with no tabulation.
#ifndef QUORVANE_CXCVMTAILPROB_FEW_H
#define QUORVANE_CXCVMTAILPROB_FEW_H

#include <thread>

#include "tailprob/CXCVMTailProb.h"

// With M = SizeM <= 3, a path is fixed by the positions j_1 <= ... <= j_M
// (0..N) of the first sample's steps: j_k second-sample steps precede the k-th
// first-sample step. Its integer statistic splits into one term per position,
//   U = Rise_1(j_1) + ... + Rise_M(j_M) + Rest,
// where, with P_i(q) the sum of (i * StepM - j * StepN)^2 over j = 0..q,
// Rise_k(j) = P_{k-1}(j) - P_k(j - 1) and Rest = P_M(N). Each Rise_k first
// falls and then rises with j (its differences change sign once), so the
// positions j >= lo with Rise_k(j) >= r are a prefix of the falling part and
// a suffix of the rising part. A count enumerates the first M - 1 positions
// and finds those two cuts for the last: once for M = 1, once per position
// for M = 2, once per pair of positions for M = 3. The cuts move one way
// while the enumerated positions' tables fall and the other way while they
// rise, so they are walked, not searched: a count costs O(N^(M-1)) steps.
//
// Counts are whole numbers of paths held in 64-bit integers and converted to
// double once, so they are exact. They equal the tabulating variants' counts
// bit for bit while the path total is below 2^53, which is when this variant
// is chosen (Suits); beyond, the tabulating variants' order of additions
// decides their rounding and this class would give the exact count instead.
//
// With a monitor: the position tables (M * (N + 1) 64-bit integers) are
// reserved with it before they are allocated (and, like the tabulation's
// functions, stay counted after the object is gone), Progress is reported once they
// are filled, and every count polls it every few milliseconds, so the monitor
// must outlive the queries as well as the construction. A long count of three
// positions is shared by the monitor's threads (the count is the same on any
// number).
class CXCVMTailProb_Few : public CXCVMTailProb {
public:
    // The sizes in either order; the smaller must be at most 3
    // (std::invalid_argument otherwise).
    CXCVMTailProb_Few(int m, int n);
    CXCVMTailProb_Few(int m, int n, CXTabulationMonitor* monitor);
    ~CXCVMTailProb_Few() override;

    double operator()(double x) const override;
    double operator()(long long t) const override;
    // By the same enumeration as a count.
    bool NextAttainable(long long t, long long& value) const override;

    // Whether sizes suit this variant: the smaller at most 3 and the path
    // total below 2^53. Sizes of at least 1 whose sum fits in 32 bits.
    static bool Suits(int m, int n);
    // Bytes of the position tables for smaller size m and larger size n.
    static long long TableBytes(int m, int n);
    // The footprint of the construction for sizes m and n (either order):
    // the tables' bytes and their filling, and the threads of a count (those
    // of the monitor, may be null, where a count of three positions is long
    // enough to share); see CXCVMTailProb::CXFootprint.
    static CXFootprint Footprint(int m, int n, const CXTabulationMonitor* monitor = nullptr);
    // Steps of one count for sizes m and n (either order): the enumerated
    // positions, about N^(M - 1) / (M - 1)!.
    static double CountSteps(int m, int n);

    // Smallest and largest attainable integer statistic.
    long long MinStatistic;
    long long MaxStatistic;

private:
    long long* Rise[4];  // Rise[k][j] for k = 1..SizeM, j = 0..SizeN; Rise[0] unused
    long long Rest;
    // Cuts of the positions: Rise[k] is non-increasing on 0..Turn[k] and
    // non-decreasing on Turn[k]..SizeN.
    int Turn[4];

    std::thread::id Builder;  // the thread that built the object

    void Release();
    // The count of three positions for threshold r - Rest: on the monitor's
    // threads where it is long and called on the building thread.
    unsigned long long CountPairs(__int128 r) const;
    // The pairs of the first position in [from, to), by one cursor.
    unsigned long long CountRange(__int128 r, int from, int to) const;
};

#endif
