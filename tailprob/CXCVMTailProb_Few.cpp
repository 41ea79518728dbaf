#include "tailprob/CXCVMTailProb_Few.h"

#include <climits>
#include <cmath>
#include <stdexcept>

#include "tailprob/CXTabulationMonitor.h"

namespace {
constexpr long long kPollEvery = 1 << 15;  // searches between two polls

// C(n + m, m) for m <= 3, exact.
unsigned __int128 Paths(int m, int n) {
    unsigned __int128 c = 1;
    for (int k = 1; k <= m; ++k) c = c * static_cast<unsigned __int128>(static_cast<long long>(n) + k) / k;
    return c;
}
}  // namespace

bool CXCVMTailProb_Few::Suits(int m, int n) {
    const int small = m < n ? m : n;
    const int large = m < n ? n : m;
    return small >= 1 && small <= 3 && Paths(small, large) < (static_cast<unsigned __int128>(1) << 53);
}

CXCVMTailProb_Few::CXCVMTailProb_Few(int m, int n) : CXCVMTailProb_Few(m, n, nullptr) {}

CXCVMTailProb_Few::CXCVMTailProb_Few(int m, int n, CXTabulationMonitor* monitor)
    : CXCVMTailProb(m, n, monitor),
      MinStatistic(0),
      MaxStatistic(0),
      Rise{nullptr, nullptr, nullptr, nullptr},
      Rest(0),
      Turn{0, 0, 0, 0} {
    const int big = SizeN;
    const int small = SizeM;
    if (small > 3) throw std::invalid_argument("the smaller sample has more than 3 values");
    const long long a = StepM, b = StepN;
    try {
        if (Monitor != nullptr) {
            const long long bytes = static_cast<long long>(small) * (big + 1LL) * 8;
            const long long node = static_cast<long long>(sizeof(CXFreqFunct::CXNode));
            Monitor->Reserve(0, (bytes + node - 1) / node);
        }
        for (int k = 1; k <= small; ++k) Rise[k] = new long long[static_cast<std::size_t>(big) + 1];
    } catch (...) {
        Release();
        throw;
    }
    // Rise_k(0) = ((k - 1) a)^2; each step adds the square of the point
    // gained on row k - 1 and removes that of the point lost on row k. Every
    // running value stays within +-Lcm and every partial sum below
    // (M + N) Lcm^2 < 2^63.
    for (int k = 1; k <= small; ++k) {
        long long* e = Rise[k];
        const long long low = (k - 1) * a, high = k * a;
        e[0] = low * low;
        Turn[k] = big;
        bool turned = false;
        for (int j = 0; j < big; ++j) {
            const long long gained = low - (j + 1LL) * b, lost = high - j * b;
            const long long step = gained * gained - lost * lost;
            if (!turned && step >= 0) {
                Turn[k] = j;
                turned = true;
            }
            e[j + 1] = e[j] + step;
        }
    }
    for (long long j = 0; j <= big; ++j) {
        const long long r = small * a - j * b;
        Rest += r * r;
    }
    // Extreme statistics: the best sum over positions j_1 <= ... <= j_M, by
    // running minima and maxima over the positions in order.
    __int128 lo[4] = {0, 0, 0, 0}, hi[4] = {0, 0, 0, 0};
    for (int j = 0; j <= big; ++j) {
        for (int k = 1; k <= small; ++k) {
            const __int128 withLo = lo[k - 1] + Rise[k][j], withHi = hi[k - 1] + Rise[k][j];
            if (j == 0 || withLo < lo[k]) lo[k] = withLo;
            if (j == 0 || withHi > hi[k]) hi[k] = withHi;
        }
    }
    MinStatistic = static_cast<long long>(lo[small] + Rest);
    MaxStatistic = static_cast<long long>(hi[small] + Rest);
    if (Monitor != nullptr) {
        Monitor->Poll();
        Monitor->Progress(1, 1);
    }
}

CXCVMTailProb_Few::~CXCVMTailProb_Few() { Release(); }

void CXCVMTailProb_Few::Release() {
    for (long long*& e : Rise) {
        delete[] e;
        e = nullptr;
    }
}

double CXCVMTailProb_Few::operator()(double x) const { return CXCVMTailProb::operator()(x); }

long long CXCVMTailProb_Few::CountFrom(int k, int lo, __int128 r) const {
    const int n = SizeN;
    if (r > LLONG_MAX) return 0;
    if (r < LLONG_MIN) return n - lo + 1LL;
    const long long v = static_cast<long long>(r);
    const long long* e = Rise[k];
    const int turn = Turn[k];
    long long count = 0;
    // Falling part lo..turn-1: the positions that reach v are a prefix.
    if (lo < turn) {
        int first = lo, last = turn;  // first position below v lies in first..last
        while (first < last) {
            const int mid = first + (last - first) / 2;
            if (e[mid] < v)
                last = mid;
            else
                first = mid + 1;
        }
        count += first - lo;
    }
    // Rising part max(lo, turn)..n: the positions that reach v are a suffix.
    int first = lo > turn ? lo : turn, last = n + 1;
    while (first < last) {
        const int mid = first + (last - first) / 2;
        if (e[mid] >= v)
            last = mid;
        else
            first = mid + 1;
    }
    count += n + 1LL - first;
    return count;
}

double CXCVMTailProb_Few::operator()(long long t) const {
    const int m = SizeM, n = SizeN;
    if (t <= MinStatistic) return static_cast<double>(Paths(m, n));
    if (t > MaxStatistic) return 0.0;
    const __int128 r = static_cast<__int128>(t) - Rest;
    unsigned long long count = 0;
    long long searches = 0;
    auto poll = [&](long long done) {
        searches += done;
        if (searches >= kPollEvery) {
            searches = 0;
            if (Monitor != nullptr) Monitor->Poll();
        }
    };
    if (m == 1) {
        count = CountFrom(1, 0, r);
    } else if (m == 2) {
        for (int j1 = 0; j1 <= n; ++j1) {
            count += CountFrom(2, j1, r - Rise[1][j1]);
            poll(1);
        }
    } else {
        for (int j1 = 0; j1 <= n; ++j1) {
            const __int128 r1 = r - Rise[1][j1];
            for (int from = j1; from <= n; from += kPollEvery) {
                const int to = n - from < kPollEvery ? n : from + static_cast<int>(kPollEvery) - 1;
                for (int j2 = from; j2 <= to; ++j2) count += CountFrom(3, j2, r1 - Rise[2][j2]);
                poll(to - from + 1);
            }
        }
    }
    return static_cast<double>(count);
}
