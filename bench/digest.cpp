// Prints a bit-exact digest of the exact computation: for each pair of sizes,
// a hash of every tabulated node (value and frequency bits) and the counts and
// probabilities, as hex doubles, at a grid of thresholds across the range of
// the statistic. Two builds whose outputs are identical tabulate the same
// nodes and answer every listed query with the same bits.
//
// Usage: quorvane_digest [MAXSIZE [m,n ...]]
//   all pairs 1..MAXSIZE (default 30), then each extra pair given.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "entry/TailProbChoice.h"

namespace {

std::uint64_t Mix(std::uint64_t h, std::uint64_t x) {
    h ^= x + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h * 0x100000001b3ULL;
}

std::uint64_t Bits(double d) {
    std::uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}

void Digest(int m, int n) {
    quorvane::WithTailProb(m, n, nullptr, [&](const CXCVMTailProb& p) {
        std::uint64_t h = 0;
        long long nodes = 0, lo = 0, hi = 0;
        bool first = true;
        for (int k = 0; k < p.FreqFunctCount; ++k) {
            const CXFreqFunct& f = p.FreqFuncts[k];
            h = Mix(h, static_cast<std::uint64_t>(f.Count));
            for (int i = 1; i <= f.Count; ++i) {
                h = Mix(h, static_cast<std::uint64_t>(f[i].Value));
                h = Mix(h, Bits(f[i].Freq));
            }
            nodes += f.Count;
            if (f.Count > 0) {
                if (first || f[1].Value < lo) lo = f[1].Value;
                if (first || f[f.Count].Value > hi) hi = f[f.Count].Value;
                first = false;
            }
        }
        std::printf("%d %d nodes %lld hash %016llx total %a\n", m, n, nodes, static_cast<unsigned long long>(h),
                    p.Total);
        // Thresholds spread over twice the range of a half path, plus the
        // probability at the real value of each threshold.
        const long long top = 2 * hi + 2, bottom = lo - 1;
        const int steps = 40;
        for (int s = 0; s <= steps; ++s) {
            const long long t = bottom + (top - bottom) / steps * s;
            std::printf("  t %lld count %a p %a\n", t, p(t), p(p.ToDouble(t)));
        }
    });
}

}  // namespace

int main(int argc, char** argv) {
    const int maxSize = argc > 1 ? std::atoi(argv[1]) : 30;
    for (int m = 1; m <= maxSize; ++m)
        for (int n = 1; n <= maxSize; ++n) Digest(m, n);
    for (int a = 2; a < argc; ++a) {
        int m, n;
        if (std::sscanf(argv[a], "%d,%d", &m, &n) == 2) Digest(m, n);
    }
    return 0;
}
