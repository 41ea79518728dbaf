// Built against Quorvane with find_package(Quorvane) and, from the same file,
// with add_subdirectory: the C header, the version header and the C++ headers
// by the include lines a consumer writes.
// Sizes 2 and 3: the largest statistic, 13/30, has probability 2/10.
#include <quorvane.h>
#include <quorvane/statistic/CXCvMTest.h>
#include <quorvane/tailprob/CXCVMTailProb_NE2.h>
#include <quorvane/tailprob/CXCriticalValue.h>
#include <quorvane/tailprob/CXTabulationMonitor.h>
#include <quorvane_version.h>

#include <cmath>
#include <cstdio>

#if !defined(QUORVANE_VERSION) || QUORVANE_VERSION < 10000
#error "no usable QUORVANE_VERSION"
#endif

int main() {
    double pooled[] = {1, 2, 3, 4, 5};
    CXCvMTest test(2, 3);
    const double t = test(pooled - 1);
    double p = -1, c = -1, alpha = 0.2;
    CXTabulationMonitor monitor(1 << 20);
    {
        const CXCVMTailProb_NE2 tail(2, 3, &monitor);
        p = tail(t);
        c = CXCriticalValue()(tail, alpha);
    }
    int m = 2, n = 3, one = 1, version[3] = {-1, -1, -1};
    double viaC = -1;
    CvMTestPVal(&m, &n, &t, &one, &viaC);
    CvMTestVersion(version);
    std::printf("statistic %.17g\np-value %.17g\ncritical value %.17g\nC p-value %.17g\nversion %s\n", t, p, c, viaC,
                QUORVANE_VERSION_STRING);
    const bool ok = std::fabs(t - 13.0 / 30.0) < 1e-15 && p == 0.2 && c == t && viaC == 0.2 && monitor.PeakBytes > 0 &&
                    version[0] == QUORVANE_VERSION_MAJOR && version[1] == QUORVANE_VERSION_MINOR &&
                    version[2] == QUORVANE_VERSION_PATCH;
    return ok ? 0 : 1;
}
