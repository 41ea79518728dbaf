// The C++ classes behind the C functions: one exact tabulation, under a
// memory budget, serves many p-values and critical values.
//
//   cpp_example X Y     X, Y: files of numbers, '#' starting a comment line
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <quorvane/statistic/CXCvMTest.h>
#include <quorvane/tailprob/CXBudgetExceeded.h>
#include <quorvane/tailprob/CXCVMTailProb_EQ.h>
#include <quorvane/tailprob/CXCVMTailProb_NE1.h>
#include <quorvane/tailprob/CXCVMTailProb_NE2.h>
#include <quorvane/tailprob/CXCriticalValue.h>
#include <quorvane/tailprob/CXTabulationMonitor.h>

// The exact variant for sizes m and n, tabulated under the monitor: equal
// sizes, an odd total, or an even total of unequal sizes.
static std::unique_ptr<CXCVMTailProb> ExactTailProb(int m, int n, CXTabulationMonitor* monitor) {
    if (m == n) return std::make_unique<CXCVMTailProb_EQ>(m, monitor);
    if ((m + n) % 2 == 1) return std::make_unique<CXCVMTailProb_NE2>(m, n, monitor);
    return std::make_unique<CXCVMTailProb_NE1>(m, n, monitor);
}

static std::vector<double> ReadNumbers(const char* path) {
    std::ifstream in(path);
    std::vector<double> values;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '#') continue;
        std::istringstream fields(line);
        double v;
        while (fields >> v) values.push_back(v);
    }
    return values;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: " << argv[0] << " X Y\n";
        return 2;
    }
    const std::vector<double> x = ReadNumbers(argv[1]), y = ReadNumbers(argv[2]);
    const int m = static_cast<int>(x.size()), n = static_cast<int>(y.size());
    if (m == 0 || n == 0) {
        std::cerr << argv[0] << ": cannot read two non-empty samples\n";
        return 2;
    }

    // The statistic: the test object ranks a 1-based pooled sample.
    std::vector<double> pooled(x);
    pooled.insert(pooled.end(), y.begin(), y.end());
    CXCvMTest test(m, n);
    const double t = test(pooled.data() - 1);

    // The exact distribution, tabulated once under a budget of 1 GiB.
    CXTabulationMonitor monitor(1LL << 30);
    try {
        const std::unique_ptr<CXCVMTailProb> tail = ExactTailProb(m, n, &monitor);
        std::printf("sizes %d and %d\nstatistic %.17g\np-value %.17g (exact)\n", m, n, t, (*tail)(t));
        const CXCriticalValue critical;
        for (double alpha : {0.1, 0.05, 0.01}) {
            const double c = critical(*tail, alpha);
            std::printf("alpha %-5g critical value %-20.17g P(T >= c) %.17g\n", alpha, c, (*tail)(c));
        }
    } catch (const CXBudgetExceeded&) {
        std::cerr << argv[0] << ": the exact tabulation needs more than 1 GiB\n";
        return 2;
    }
    std::printf("tabulation peak: %lld bytes\n", monitor.PeakBytes);
    return 0;
}
