// The tabulation engine: frequency functions of lattice points computed one
// anti-diagonal (wave) at a time, each point from its own column's previous
// point and its left neighbour's, on any number of threads.
#ifndef QUORVANE_CXWAVEFRONTTABULATION_H
#define QUORVANE_CXWAVEFRONTTABULATION_H

#include "freqfunct/CXFreqFunct.h"

class CXTabulationMonitor;

// A tabulation is a program over columns 0..Columns()-1, each holding one
// frequency function, initially the origin {(0, 1)}. Wave w (1..Waves())
// updates the columns Lo..Hi of its range; every update reads the columns as
// they stood after wave w - 1:
//   Shift  F[c] := F[c] + Add
//   Merge  F[c] := (OwnWeight * F[c]) merged with (LeftWeight * F[c - 1]), then + Add
//   Copy   F[c] := LeftWeight * F[c - 1], then + Add (only as a column's first update)
// "+ Add" adds to every value; a weight multiplies every frequency (a weight
// of 1 is skipped). Where a value occurs in both operands of a merge, its
// frequency is own + left, as in CXFreqFunct's merge. After the last wave
// column c is copied into out[c] with exactly the nodes and frequencies that
// the same operations on CXFreqFunct give, whatever the thread count.
//
// Storage: every value of a column's function is congruent to its smallest
// value modulo a stride that a planning pass derives from the program (the
// gcd of all offsets between merged operands), so a function is a dense array
// of frequencies by value / stride, a shift is a change of the column's
// origin and a merge is an in-place addition of the left neighbour's array.
// Each column's array is allocated once, at the size of the widest range it
// ever covers, before any work; the planning pass knows every size, so a
// budget is checked before the work starts. Programs whose dense arrays
// would be larger than node lists of the path counts run on node lists
// (CXFreqFunct's merge) instead, on one thread.
class CXWavefrontTabulation {
public:
    enum EKind { Shift, Merge, Copy };

    class CXStep {
    public:
        EKind Kind;
        long long Add;
        double OwnWeight;
        double LeftWeight;
    };

    class CXProgram {
    public:
        virtual ~CXProgram();
        virtual int Columns() const = 0;
        virtual int Waves() const = 0;
        // Columns updated by wave w, lo..hi (0 <= lo, hi < Columns()).
        virtual void Range(int wave, int& lo, int& hi) const = 0;
        virtual CXStep Step(int wave, int column) const = 0;
    };

    // Nodes processed between two looks at the stop requests (the monitor's
    // SliceNodes overrides it).
    static const long long kDefaultSlice = 1 << 16;
    // Bytes accounted for bookkeeping besides the node storage: per column,
    // per thread beyond the first, and once. A little above what it takes.
    static const long long kBookkeepingPerColumn = 192;
    static const long long kBookkeepingPerThread = 256;
    static const long long kBookkeepingFixed = 1024;

    // What a run will hold and do, from the planning pass alone. Bytes: the
    // most bytes the run holds at once beyond what its monitor held before
    // it (the growth of the output functions from their origins included);
    // Work: slot additions of the dense path, or merged nodes of the lists at
    // four slots each; Threads: the threads of the dense path.
    class CXFootprint {
    public:
        long long Bytes = 0;
        double Work = 0.0;
        bool Dense = false;
        int Threads = 1;
        long long Kept = 0;  // at most the growth of the output functions, held after the run
    };

    // The footprint of running `program` with the collapse level collapseAt
    // on up to `threads` threads within `room` bytes (0: no budget; the dense
    // path drops threads that do not fit). Costs about one step per point;
    // polls the monitor (may be null). Run reserves by the same rule and
    // throws CXBudgetExceeded before any work when Bytes exceed the budget.
    static CXFootprint Footprint(const CXProgram& program, long long collapseAt, int threads, long long room,
                                 CXTabulationMonitor* monitor);

    // The monitor (may be null) receives the byte accounting, Progress after
    // every wave and Poll calls; its ThreadCount is the number of threads.
    CXWavefrontTabulation(const CXProgram& program, CXTabulationMonitor* monitor);

    // Runs the program; out holds Columns() functions. Throws what the
    // monitor throws (budget, stop), std::bad_alloc, or the first exception of
    // any worker; all workers have ended and all storage is released then.
    void Run(CXFreqFunct* out);

    // When below LLONG_MAX (the default): after every update, the nodes whose
    // values are at least CollapseAt are gathered into one, the lowest of
    // them, with the sum of their frequencies. Statistics only grow along a
    // path, so a count of pairs whose values must add up to at most
    // CollapseAt is unchanged (exactly while the counts stay below 2^53).
    // Only the dense path collapses; node lists are left whole.
    long long CollapseAt;

    // Figures of the planning pass, valid after Run.
    long long Stride;      // the value stride
    long long DenseBytes;  // bytes of the dense arrays (0 on node lists)
    bool Dense;            // whether the dense path ran
    int ThreadsUsed;       // threads the dense path could use

    CXWavefrontTabulation(const CXWavefrontTabulation&) = delete;
    CXWavefrontTabulation& operator=(const CXWavefrontTabulation&) = delete;

private:
    const CXProgram& Program;
    CXTabulationMonitor* Monitor;
    class CXRunner;

    class CXPlanning;
    void RunNodeLists(CXFreqFunct* out);
};

#endif
