// The C++ classes behind the C functions: the tie-aware statistic and its
// exact p-value under a memory budget; without repeated values one
// tabulation of the whole distribution serves the p-value and critical
// values.
//
//   cpp_example X Y     X, Y: files of numbers, '#' starting a comment line
//
// The answer does not depend on the order of the files.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <quorvane/statistic/CXCvMTestTies.h>
#include <quorvane/tailprob/CXBoundedTailProb.h>
#include <quorvane/tailprob/CXBudgetExceeded.h>
#include <quorvane/tailprob/CXCVMTailProb_EQ.h>
#include <quorvane/tailprob/CXCVMTailProb_NE1.h>
#include <quorvane/tailprob/CXCVMTailProb_NE2.h>
#include <quorvane/tailprob/CXCriticalValue.h>
#include <quorvane/tailprob/CXTabulationMonitor.h>

// The exact variant for sizes m and n without repeated values, tabulated
// under the monitor: equal sizes, an odd total, or an even total of unequal
// sizes.
static std::unique_ptr<CXCVMTailProb> ExactTailProb(int m, int n, CXTabulationMonitor* monitor) {
    if (m == n) return std::make_unique<CXCVMTailProb_EQ>(m, monitor);
    if ((m + n) % 2 == 1) return std::make_unique<CXCVMTailProb_NE2>(m, n, monitor);
    return std::make_unique<CXCVMTailProb_NE1>(m, n, monitor);
}

// The numbers of a file; throws std::runtime_error naming the file and the
// line of anything that is not a number.
static std::vector<double> ReadNumbers(const char* path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error(std::string(path) + ": cannot open");
    std::vector<double> values;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line[0] == '#') continue;
        std::istringstream fields(line);
        double v;
        while (fields >> v) values.push_back(v);
        if (!fields.eof())
            throw std::runtime_error(std::string(path) + ":" + std::to_string(number) + ": not a number");
    }
    return values;
}

// The sizes of the blocks of equal values of the pooled sample in ascending
// order of value, 1-based (entry 0 unused).
static std::vector<int> BlockSizes(std::vector<double> pooled) {
    std::sort(pooled.begin(), pooled.end());
    std::vector<int> blocks(1, 0);
    for (std::size_t i = 0; i < pooled.size(); ++i) {
        if (i == 0 || pooled[i] != pooled[i - 1])
            blocks.push_back(1);
        else
            ++blocks.back();
    }
    return blocks;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: " << argv[0] << " X Y\n";
        return 2;
    }
    std::vector<double> x, y;
    try {
        x = ReadNumbers(argv[1]);
        y = ReadNumbers(argv[2]);
    } catch (const std::runtime_error& e) {
        std::cerr << argv[0] << ": " << e.what() << "\n";
        return 2;
    }
    const int m = static_cast<int>(x.size()), n = static_cast<int>(y.size());
    if (m == 0 || n == 0) {
        std::cerr << argv[0] << ": cannot read two non-empty samples\n";
        return 2;
    }

    // The statistic: equal values form one block (the 1-based pooled sample,
    // the first sample first). Without repeated values it is the plain walk.
    std::vector<double> pooled(x);
    pooled.insert(pooled.end(), y.begin(), y.end());
    const double t = CXCvMTestTies(m, n)(pooled.data() - 1);
    const std::vector<int> blocks = BlockSizes(pooled);
    const int blockCount = static_cast<int>(blocks.size()) - 1;
    const bool tied = blockCount < m + n;

    CXTabulationMonitor monitor(1LL << 30);  // a budget of 1 GiB
    try {
        if (tied) {
            // With repeated values the null of these blocks (every labelling
            // of m of the pooled values as the first sample equally likely),
            // for the one observed statistic: only the partial statistics
            // whose outcome is still open are tabulated, with exact counts.
            CXBoundedTailProb tail(m, n, blocks.data(), blockCount, &monitor);
            std::printf("sizes %d and %d\nstatistic %.17g\np-value %.17g (exact, given the ties)\n", m, n, t,
                        tail(t));
        } else {
            // Without: the whole distribution, tabulated once, serves the
            // p-value and the critical values.
            const std::unique_ptr<CXCVMTailProb> tail = ExactTailProb(m, n, &monitor);
            std::printf("sizes %d and %d\nstatistic %.17g\np-value %.17g (exact)\n", m, n, t, (*tail)(t));
            const CXCriticalValue critical;
            for (double alpha : {0.1, 0.05, 0.01}) {
                const double c = critical(*tail, alpha);
                std::printf("alpha %-5g critical value %-20.17g P(T >= c) %.17g\n", alpha, c, (*tail)(c));
            }
        }
    } catch (const CXBudgetExceeded&) {
        std::cerr << argv[0] << ": the exact tabulation needs more than 1 GiB\n";
        return 2;
    }
    std::printf("tabulation peak: %lld bytes\n", monitor.PeakBytes);
    return 0;
}
