// Built against the installed package with find_package(Quorvane): the C
// header and the C++ headers by the same include lines as inside the tree.
// Sizes 2 and 3: the largest statistic, 13/30, has probability 2/10.
#include <quorvane.h>

#include <cmath>
#include <cstdio>

#include "entry/TailProbChoice.h"
#include "statistic/CXCvMTest.h"
#include "tailprob/CXCriticalValue.h"
#include "tailprob/CXTabulationMonitor.h"

int main() {
    double pooled[] = {1, 2, 3, 4, 5};
    CXCvMTest test(2, 3);
    const double t = test(pooled - 1);
    double p = -1, c = -1, alpha = 0.2;
    CXTabulationMonitor monitor(1 << 20);
    quorvane::WithTailProb(2, 3, &monitor, [&](const CXCVMTailProb& tail) {
        p = tail(t);
        c = CXCriticalValue()(tail, alpha);
    });
    int m = 2, n = 3, one = 1;
    double viaC = -1;
    CvMTestPVal(&m, &n, &t, &one, &viaC);
    std::printf("statistic %.17g\np-value %.17g\ncritical value %.17g\nC p-value %.17g\n", t, p, c, viaC);
    const bool ok = std::fabs(t - 13.0 / 30.0) < 1e-15 && p == 0.2 && c == t && viaC == 0.2 && monitor.PeakBytes > 0;
    return ok ? 0 : 1;
}
