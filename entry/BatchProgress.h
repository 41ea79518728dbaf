// What a batch tells its host while it runs: each finished test, counted
// once, and the share of the planned work done, tests weighed by their
// estimated work and a long tabulation by the rows it has finished.
#ifndef QUORVANE_BATCHPROGRESS_H
#define QUORVANE_BATCHPROGRESS_H

#include <mutex>
#include <vector>

#include "quorvane.h"

namespace quorvane {

class BatchProgress {
public:
    // Either callback may be null.
    BatchProgress(int tests, QuorvaneProgress counts, QuorvaneWorkProgress work, void* context);

    bool Active() const { return Counts != nullptr || Work != nullptr; }
    // Test i's estimated work grows by `work` (each test starts with the
    // walk over its values).
    void Weigh(int i, double work);
    // Test i's estimated work shrinks by `work`: a tabulation it was
    // weighed by did not run (refused by its plan).
    void Unweigh(int i, double work);
    // Test i is finished: counted, and the host told (the work callback once
    // the weights are complete: tests finished before are told then).
    // A test of a running tabulation (see Running) takes its share of the
    // tabulation's rows with it.
    struct Running;
    void Finished(int i, Running* from = nullptr);
    // Every test is weighed by the plan: the tests finished so far are told
    // to the work callback.
    void Planned();

    // A tabulation of `work` units running for some of the tests.
    struct Running {
        double Work = 0.0;
        double Reported = 0.0;  // of Work, counted as done
        int Rows = 0;           // rows reported (the two halves of a lattice report their own)
        int Left = 0;           // its tests not yet finished
    };
    // Whether a tabulation of this much work is worth reporting row by row
    // (a small share of the whole is not).
    bool Watches(double work) const;
    // The tabulation finished one more of its `total` rows; from any thread.
    void Row(Running& r, int total);
    // The tabulation's tests are settled: the rows of those not finished
    // (gone to a fallback, cancelled) no longer count.
    void Ended(Running& r);

private:
    QuorvaneProgress Counts;
    QuorvaneWorkProgress Work;
    void* Context;
    int Total;
    mutable std::mutex Lock;  // one call to the host at a time; guards all below
    std::vector<double> Weight;
    double WorkTotal = 0.0;
    double WorkDone = 0.0;  // of finished tests
    double RowsDone = 0.0;  // of running tabulations
    double LastReported = 0.0;
    int Done = 0;            // tests told to the count callback
    int WorkCalls = 0;       // tests told to the work callback
    bool Ready = false;      // the weights are complete
    std::vector<int> Early;  // tests finished before that

    void TellWork(int i);

    double Reached() const;
};

}  // namespace quorvane

#endif
