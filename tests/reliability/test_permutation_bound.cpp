// Sizes whose statistic could leave 128 bits ((m + n) lcm(m, n)^2 >= 2^128):
// the permutation test says so from the sizes alone, before it reads a value
// or allocates a byte. The samples lie in memory that cannot be read, so a
// look at any value ends the program.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cmath>

#include "AllocControl.h"
#include "quorvane.h"

namespace {

// An address range of `count` doubles that faults on every access.
class Unreadable {
public:
    explicit Unreadable(long long count) : Bytes(static_cast<std::size_t>(count) * sizeof(double)) {
        Base = mmap(nullptr, Bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    }
    ~Unreadable() {
        if (Base != MAP_FAILED) munmap(Base, Bytes);
    }
    bool Ok() const { return Base != MAP_FAILED; }
    const double* Data() const { return static_cast<const double*>(Base); }

private:
    std::size_t Bytes;
    void* Base;
};

TEST(PermutationBound, CheckedFromTheSizesBeforeAnyWork) {
    // 50,000,000 and 50,000,001: lcm 2.5e15, (m + n) lcm^2 about 2^128.9.
    const int m = 50000000, n = 50000001;
    const Unreadable x(m), y(n);
    ASSERT_TRUE(x.Ok() && y.Ok()) << "no address space for the samples";
    const int resamples = 1000, seed = 1, threads = 4;
    double r[2] = {0.0, 0.0};
    alloccontrol::Arm(0);
    CvMTestPValPermutation(x.Data(), &m, y.Data(), &n, &resamples, &seed, &threads, r);
    alloccontrol::Disarm();
    EXPECT_EQ(alloccontrol::Seen(), 0);
    EXPECT_TRUE(std::isnan(r[0]) && std::isnan(r[1]));

    // The method rule with the permutation method forced: OUT_OF_RANGE, no
    // value read.
    const int method = QUORVANE_METHOD_PERMUTATION;
    double res[3];
    int distinct = -1, used = -1, status = -1;
    const long long live = alloccontrol::Live();
    CvMTestTwoSample(x.Data(), &m, y.Data(), &n, &method, nullptr, nullptr, &threads, &resamples, &seed, nullptr, res,
                     &distinct, &used, &status);
    EXPECT_EQ(status, QUORVANE_STATUS_OUT_OF_RANGE);
    EXPECT_EQ(used, QUORVANE_METHOD_NONE);
    EXPECT_EQ(distinct, 0);
    EXPECT_TRUE(std::isnan(res[0]) && std::isnan(res[1]) && std::isnan(res[2]));
    EXPECT_EQ(alloccontrol::Live(), live);
}

}  // namespace
