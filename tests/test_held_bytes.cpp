// The holder of accounted bytes: what it reserves counts against the
// monitor's budget, a reservation beyond the budget changes nothing, and
// whatever it still holds is given back when it ends, exceptions included.
#include <gtest/gtest.h>

#include <stdexcept>

#include "tailprob/CXBudgetExceeded.h"
#include "tailprob/CXHeldBytes.h"
#include "tailprob/CXTabulationMonitor.h"

namespace {

TEST(HeldBytes, ReservesWithinTheBudgetAndGivesBackOnEveryExit) {
    CXTabulationMonitor monitor(1000);
    monitor.ReserveBytes(100);  // held by someone else
    {
        CXHeldBytes held(&monitor);
        held.Reserve(600);
        EXPECT_EQ(monitor.LiveBytes, 700);
        EXPECT_THROW(held.Reserve(301), CXBudgetExceeded);
        EXPECT_EQ(held.Held(), 600);
        EXPECT_EQ(monitor.LiveBytes, 700);
        held.Reserve(300);  // exactly the budget
        EXPECT_EQ(monitor.LiveBytes, 1000);
        held.Release(250);
        EXPECT_EQ(held.Held(), 650);
        EXPECT_EQ(monitor.LiveBytes, 750);
    }
    EXPECT_EQ(monitor.LiveBytes, 100);
    EXPECT_EQ(monitor.PeakBytes, 1000);

    // An exception passing through gives the bytes back as well.
    try {
        CXHeldBytes held(&monitor);
        held.Reserve(500);
        throw std::runtime_error("leaving");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(monitor.LiveBytes, 100);

    // Bytes kept by the caller stay accounted after the holder ends.
    {
        CXHeldBytes held(&monitor);
        held.Reserve(40);
        held.Keep();
        held.Reserve(5);
    }
    EXPECT_EQ(monitor.LiveBytes, 140);
}

TEST(HeldBytes, WithoutAMonitorItOnlyCounts) {
    CXHeldBytes held(nullptr);
    held.Reserve(1LL << 40);
    held.Release(1LL << 39);
    EXPECT_EQ(held.Held(), 1LL << 39);
}

}  // namespace
