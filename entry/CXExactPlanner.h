// The one planner of every exact question: which engine answers it, on how
// many threads and in how many bytes, decided before anything is tabulated.
#ifndef QUORVANE_CXEXACTPLANNER_H
#define QUORVANE_CXEXACTPLANNER_H

#include <climits>
#include <memory>

#include "tailprob/CXBoundedTailProb.h"
#include "tailprob/CXCVMTailProb.h"

class CXTabulationMonitor;

// The engines: the whole table of the tie-free variants (CXCVMTailProb_EQ,
// _NE1, _NE2, _Few as WithTailProb chooses), the whole tied table
// (CXCVMTailProb_Ties), and the one-statistic tabulation (CXBoundedTailProb)
// for thresholds in [Lo, Hi]. Below 2^53 paths every count of every engine
// is an exact integer and every p-value the count over the total rounded
// once, so any engine gives the same bits and the cheaper one answers.
// From 2^53 paths on the engines round differently; the question says which
// answer it promises there (Beyond), and only that engine is planned.
//
// Costs are estimated in seconds from each engine's own figures: the
// tabulations' footprints (CXCVMTailProb::CXFootprint), the one-statistic
// work estimate of its bounds (EstimateBoundedTabulation) and its planned
// bytes. Bytes are the engines' footprint functions, the same rule by which
// they reserve; an engine beyond the room is not planned, and a question
// that no engine answers within it is BUDGET before any tabulation.
class CXExactPlanner {
public:
    enum EEngine { NoEngine, WholeTable, WholeTableTies, OneStatistic };

    class CXQuestion {
    public:
        int M = 0, N = 0;
        const int* Blocks = nullptr;  // 1-based block sizes; null for samples without ties
        int BlockCount = 0;
        // The integer thresholds asked: Thresholds distinct ones in [Lo, Hi];
        // 0 for the whole distribution (critical values, every value).
        int Thresholds = 0;
        long long Lo = LLONG_MIN, Hi = LLONG_MAX;
        // Counts each threshold costs when read from a whole table (a
        // p-value one, a critical value a bisection of about 64).
        double CountsPerThreshold = 1.0;
        // The engine whose rounding the answer keeps from 2^53 paths on:
        // WholeTable (the tabulation's order of additions) or OneStatistic
        // (the exact count rounded once).
        EEngine Beyond = WholeTable;
        long long MaxBytes = 0;  // 0: no budget
        int Threads = 1;         // at least 1
        // The one-statistic work estimate (EstimateBoundedTabulation's Work
        // for [Lo, Hi]) when the caller has it; below 0 the planner makes it.
        double BoundedWork = -1.0;
        // NoEngine: the cheaper candidate; else only this engine is planned
        // (benchmarks and tests that ask one engine directly).
        EEngine Only = NoEngine;
    };

    class CXPlan {
    public:
        EEngine Engine = NoEngine;
        int Status = 0;       // a QUORVANE_STATUS_: OK, BUDGET or OUT_OF_RANGE
        long long Bytes = 0;  // the chosen engine's footprint
        int Threads = 1;      // threads it runs on
        // Its bytes on t threads, from 1 to Threads: BytesOnOne + (t - 1)
        // PerThread (a whole table holds at most Bytes on any of them).
        long long BytesOnOne = 0, PerThread = 0;
        // The one-statistic storage planned (AnyStorage: the engine's own choice).
        CXBoundedTailProb::EStorage Storage = CXBoundedTailProb::AnyStorage;
        // The one-statistic counts planned beyond 2^128 paths.
        CXBoundedTailProb::ERounding Rounding = CXBoundedTailProb::AnyRounding;
        long long MaxThreshold = LLONG_MIN;  // the table's collapse level (one threshold asked)
        // Both candidates, for reports and benchmarks: estimated seconds
        // (-1: not a candidate) and bytes (-1: not planned).
        double TableSeconds = -1.0, BoundedSeconds = -1.0;
        long long TableBytes = -1, BoundedBytes = -1;
    };

    // Plans the question with the monitor's accounting and thread count
    // (null: a monitor of the planner's own, without a budget): the
    // one-statistic object, when that engine is a candidate worth its
    // bounds, is built under it and stays with the planner for the run.
    // Throws what the constructions throw beyond the exact range
    // (std::overflow_error) and the monitor's stop requests.
    CXExactPlanner(const CXQuestion& question, CXTabulationMonitor* monitor);
    ~CXExactPlanner();
    CXExactPlanner(const CXExactPlanner&) = delete;
    CXExactPlanner& operator=(const CXExactPlanner&) = delete;

    const CXPlan& Plan() const { return Chosen; }
    // The one-statistic object of a OneStatistic plan (null otherwise).
    CXBoundedTailProb* Bounded() const { return BoundedEngine.get(); }

private:
    CXQuestion Question;
    std::unique_ptr<CXTabulationMonitor> Own;  // when the caller gives none
    CXTabulationMonitor* Monitor;
    CXPlan Chosen;
    long long BoundedOnOne = 0;  // the one-statistic plan's bytes on one thread
    std::unique_ptr<CXBoundedTailProb> BoundedEngine;

    bool TableIsCandidate(double total) const;
    bool BoundedIsCandidate(double total) const;
    void PlanTable();
    void PlanBounded();
    // Estimated seconds of the one-statistic path over `points` points.
    double BoundedEstimate(double points) const;
};

#endif
