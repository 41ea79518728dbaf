// Common base of the exact tail-probability variants: ordered sizes, the path
// total, the tabulated frequency functions of one anti-diagonal.
#ifndef QUORVANE_CXCVMTAILPROB_H
#define QUORVANE_CXCVMTAILPROB_H

#include <quorvane_export.h>

#include <atomic>
#include <vector>

#include "../freqfunct/CXFreqFunct.h"
#include "../statistic/CXCVM.h"
#include "CXTailTable.h"

class CXQueryPreparation;
class CXTabulationMonitor;

class QUORVANE_API CXCVMTailProb : public CXCVM {
public:
    CXFreqFunct* FreqFuncts;  // indexed from 0; null until tabulated
    int FreqFunctCount;       // functions held in FreqFuncts
    double Total;             // C(SizeM + SizeN, SizeM), by Pascal rows in doubles

    // The sizes in either order; the smaller becomes SizeM. Throws
    // std::invalid_argument for sizes below 1 and std::overflow_error for
    // sizes beyond the supported range: statistics that cannot be held in 64
    // bits ((M+N) * Lcm^2 >= 2^63) or a path total beyond the double range.
    // A monitor, when given, is used by the tabulation; it must outlive it.
    CXCVMTailProb(int m, int n);
    CXCVMTailProb(int m, int n, CXTabulationMonitor* monitor);
    ~CXCVMTailProb() override;
    CXCVMTailProb(const CXCVMTailProb&) = delete;
    CXCVMTailProb& operator=(const CXCVMTailProb&) = delete;

    // P(T >= x): x rounded onto the lattice with ToInt, paths counted, divided
    // by Total. NaN for a NaN quotient x / Unit; 0 above and 1 below the 64-bit
    // range of the integer statistic. Always in [0, 1]: where counts are
    // rounded (path totals of 2^53 and more) a count and Total are rounded
    // apart, so a threshold at or below the smallest attainable statistic,
    // whose count is that of all paths, gives exactly 1, and any quotient
    // above 1 is 1.
    virtual double operator()(double x) const;
    // Number of paths whose integer statistic is at least t.
    virtual double operator()(long long t) const = 0;
    // The count of t over Total, kept in [0, 1] as by operator()(double):
    // what that gives for every x that ToInt rounds to t.
    double Probability(long long t) const;

    // The terms whose weighted tail convolutions make up the count, in the
    // order the count adds them: SplitTermCount() of them (0 for a variant
    // that does not count by convolutions of FreqFuncts), term k for k below
    // that. Neither allocates. SplitTerms() collects them in a vector.
    virtual int SplitTermCount() const;
    virtual CXTailTable::CXTerm SplitTerm(int k) const;
    std::vector<CXTailTable::CXTerm> SplitTerms() const;
    // Prepares the whole distribution as a table when `queries` coming
    // values make it pay (see CXQueryPreparation); whether a table is there
    // afterwards. Counts read from the table are the same doubles as counts
    // by convolutions: tables exist only for path totals below 2^53, and
    // beyond that every query counts by convolutions. Throws std::bad_alloc
    // when the table's storage cannot be had (the object stays usable) and
    // passes on the monitor's CXTabulationStopped.
    bool PrepareQueries(double queries) const;
    // Throws CXTabulationStopped when the monitor given at construction asks
    // to stop (its flag or its time limit); nothing without one. For callers
    // that run long loops of queries.
    void PollStop() const;
    // The prepared table, or null; queries read it and allocate nothing.
    const CXTailTable* PreparedTable() const;
    // The smallest attainable integer statistic at or above t, into value;
    // false when every attainable statistic is below t. Allocates nothing;
    // costs about one count. This base form reads the prepared table, or
    // pairs the nodes of the split terms with one pass per term, or, for a
    // class without split terms, bisects on the count (dozens of counts).
    virtual bool NextAttainable(long long t, long long& value) const;

    // Fills FreqFuncts with the M + 1 frequency functions of the anti-diagonal
    // a (a >= M): F[k] belongs to the point (k, a - k). Computed one
    // anti-diagonal at a time by CXWavefrontTabulation, on the monitor's
    // thread count; the functions are the same whatever that count.
    void TabulateFreqFuncts(int a);

    // Whether sizes lie in the range where statistics fit in 64 bits.
    static bool StatisticsFit(int m, int n);
    // C(m + n, m) by Pascal rows in doubles, as Total; throws as the
    // constructor does beyond the supported range.
    static double PathTotal(int m, int n);

    // What building a variant will hold and do, from its planning pass
    // alone (no tabulation): Bytes, the most the monitor will account at
    // once beyond what it holds before the build, the functions kept with
    // the object included; Work, node or slot operations (or, for an
    // enumeration, the counts' steps); Threads, the threads the tabulation
    // will use. Each variant's Footprint reads the conditions of a monitor
    // (its Threads, MaxBytes beside LiveBytes, MaxThreshold) as its
    // constructor would; the constructor reserves by the same rule and
    // throws CXBudgetExceeded before any tabulation when Bytes do not fit.
    class CXFootprint {
    public:
        long long Bytes = 0;
        double Work = 0.0;
        int Threads = 1;
    };

protected:
    CXTabulationMonitor* Monitor;
    // The count at threshold 0, which every path reaches, once it is needed
    // (-1 before): the same additions as the count of any threshold at or
    // below the smallest attainable statistic, so the same double.
    mutable std::atomic<double> AllPaths;
    CXQueryPreparation* Prepared;  // owned: the table built by PrepareQueries, freed with the object

    // Allocates `count` functions {(0, 1)} into FreqFuncts, their bytes
    // (FunctionArrayBytes) reserved with the monitor first.
    void AllocFreqFuncts(int count);
    static long long FunctionArrayBytes(int count);
    // Single steps on FreqFuncts for tabulations written with CXFreqFunct
    // operations, with the bytes accounted: F[k] becomes F[k] merged with
    // F[k - 1], every value then shifted by d; F[k] becomes a copy of F[from]
    // with every frequency doubled.
    void MergeLeftAndShift(int k, long long d);
    void CopyDoubled(int k, int from);
    void ReportRow(int done, int total) const;
    // t + offset, or false when that exceeds the 64-bit range (offset >= 0):
    // no statistic reaches such a threshold.
    static bool RaiseThreshold(long long t, long long offset, long long& raised);
    // The level at which the tabulation may collapse nodes: the monitor's
    // MaxThreshold plus the largest offset a variant adds to a threshold, or
    // LLONG_MAX for none (no monitor, no threshold, a total of 2^53 or more).
    long long CollapseLevel(long long offset) const;
    static long long CollapseLevelFor(const CXTabulationMonitor* monitor, double total, long long offset);
    // The footprint of TabulateFreqFuncts(a) for sizes m <= n of path total
    // `total` under the conditions of `monitor` (may be null).
    static CXFootprint DiagonalFootprint(int m, int n, int a, double total, const CXTabulationMonitor* monitor);
    // Bytes beyond the monitor's budget room: CXBudgetExceeded.
    void CheckFits(long long bytes) const;
};

#endif
