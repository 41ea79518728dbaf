// Allocation failures at every allocation of the small-sample enumeration's
// construction and of the preparation of a distribution table: std::bad_alloc,
// nothing leaked, the monitor's account back where it was, and the object
// still answering as before; and their queries allocate nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "AllocControl.h"
#include "tailprob/CXCVMTailProb_Few.h"
#include "tailprob/CXCVMTailProb_NE1.h"
#include "tailprob/CXCVMTailProb_NE2.h"
#include "tailprob/CXCriticalValue.h"
#include "tailprob/CXTabulationMonitor.h"

namespace {

// Counts the allocations of one clean run, then repeats the operation with allocation 1, 2 and so
// on failing, and once more with the failure point just past the last one. Arm and Disarm bracket
// the operation, and the live count and the monitor's LiveBytes are read before it, so that a
// failed round can be compared with its own start. AskEverything folds an object's answers into
// one double whose bits are compared; the expected sum is taken from an object on which no failure
// was injected.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Every kind of query once; the sum of their results.
double AskEverything(const CXCVMTailProb& p) {
    const CXCriticalValue crit;
    double sum = 0.0;
    for (double x : {-1.0, 0.0, 0.05, 0.1, 0.3, 1.0, 5.0}) sum += p(x);
    // A long long argument picks the integer overload, where the line above picked the one for
    // double; the values run from -3 in steps of 41.
    for (long long t = -3; t <= 4000; t += 41) sum += p(t);
    for (double a : {0.0, 0.01, 0.05, 0.5, 1.0}) sum += crit(p, a);
    long long next = 0;
    if (p.NextAttainable(100, next)) sum += static_cast<double>(next);
    return sum;
}

TEST(QueriesAllocFaults, FewConstruction) {
    for (auto [m, n] : {std::pair{1, 40}, std::pair{2, 31}, std::pair{3, 17}}) {
        for (bool withMonitor : {false, true}) {
            SCOPED_TRACE(testing::Message() << m << ", " << n << (withMonitor ? ", monitor" : ""));
            const CXCVMTailProb_Few reference(m, n);
            const double expected = AskEverything(reference);
            CXTabulationMonitor monitor;
            CXTabulationMonitor* mon = withMonitor ? &monitor : nullptr;
            const long long allocations =
                alloccontrol::CountAllocations([&] { std::make_unique<CXCVMTailProb_Few>(m, n, mon).reset(); });
            ASSERT_GE(allocations, 2);
            // With 2 allocations, rounds 1 and 2 must throw and round 3, whose failure point is
            // not reached, must build an object that answers like the reference.
            for (long long k = 1; k <= allocations + 1; ++k) {
                const long long live = alloccontrol::Live();
                const long long accounted = monitor.LiveBytes;
                std::unique_ptr<CXCVMTailProb_Few> p;
                bool threw = false;
                alloccontrol::Arm(k);
                try {
                    p = std::make_unique<CXCVMTailProb_Few>(m, n, mon);
                } catch (const std::bad_alloc&) {
                    threw = true;
                }
                alloccontrol::Disarm();
                EXPECT_EQ(threw, k <= allocations) << "allocation " << k;
                if (threw) {
                    EXPECT_EQ(monitor.LiveBytes, accounted) << "allocation " << k;
                } else {
                    double sum = 0.0;
                    EXPECT_EQ(alloccontrol::CountAllocations([&] { sum = AskEverything(*p); }), 0);
                    EXPECT_TRUE(SameBits(sum, expected));
                }
                // Released before the comparison, because in the successful round p still owns the
                // object; after a throw p is empty and this does nothing.
                p.reset();
                EXPECT_EQ(alloccontrol::Live(), live) << "leak after failing allocation " << k;
            }
        }
    }
}

template <class Variant>
void PrepareUnderFaults(int m, int n) {
    SCOPED_TRACE(testing::Message() << m << ", " << n);
    CXTabulationMonitor monitor;
    const Variant p(m, n, &monitor);
    const double expected = AskEverything(p);
    // Counted on a separate object: a prepared table stays with its object, and p has to enter the
    // sweep without one. The sweep relies on p, which has a monitor, making as many allocations as
    // this probe, which has none.
    const long long allocations = [&] {
        const Variant probe(m, n);
        return alloccontrol::CountAllocations([&] { ASSERT_TRUE(probe.PrepareQueries(1e15)); });
    }();
    ASSERT_GE(allocations, 3);
    // The failure of any allocation leaves the object as it was; the last
    // round, with no failure, prepares the table.
    for (long long k = 1; k <= allocations + 1; ++k) {
        const long long live = alloccontrol::Live();
        const long long accounted = monitor.LiveBytes;
        bool threw = false;
        bool built = false;
        alloccontrol::Arm(k);
        try {
            built = p.PrepareQueries(1e15);
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        alloccontrol::Disarm();
        EXPECT_EQ(threw, k <= allocations) << "allocation " << k;
        EXPECT_EQ(built, !threw) << "allocation " << k;
        EXPECT_EQ(p.PreparedTable() != nullptr, !threw) << "allocation " << k;
        if (threw) {
            EXPECT_EQ(alloccontrol::Live(), live) << "leak after failing allocation " << k;
            EXPECT_EQ(monitor.LiveBytes, accounted) << "allocation " << k;
        }
        // Asked after a failed round and after the successful one alike: with or without the table
        // the sum must have the same bits. The successful round skips the live-count check, since
        // the table now belongs to p.
        double sum = 0.0;
        EXPECT_EQ(alloccontrol::CountAllocations([&] { sum = AskEverything(p); }), 0) << "allocation " << k;
        EXPECT_TRUE(SameBits(sum, expected)) << "allocation " << k;
    }
}

TEST(QueriesAllocFaults, Preparation) {
    PrepareUnderFaults<CXCVMTailProb_NE1>(8, 12);
    PrepareUnderFaults<CXCVMTailProb_NE2>(9, 14);
}

}  // namespace
