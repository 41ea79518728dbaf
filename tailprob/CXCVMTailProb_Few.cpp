#include "tailprob/CXCVMTailProb_Few.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>

#include "tailprob/CXHeldBytes.h"
#include "tailprob/CXTabulationMonitor.h"
#include "tailprob/CXWorkerPool.h"

namespace {
constexpr long long kPollEvery = 1 << 18;  // positions counted between two polls
// Position pairs of a count below which it runs on one thread, and the
// parts per thread of one that does not (each part walks its own cursor).
constexpr double kParallelPairs = 1 << 24;
constexpr int kPartsPerThread = 8;
constexpr int kMostParts = 256;

// C(n + m, m) for m <= 3, exact.
unsigned __int128 Paths(int m, int n) {
    unsigned __int128 c = 1;
    for (int k = 1; k <= m; ++k) c = c * static_cast<unsigned __int128>(static_cast<long long>(n) + k) / k;
    return c;
}
}  // namespace

long long CXCVMTailProb_Few::TableBytes(int m, int n) {
    return static_cast<long long>(m) * (n + 1LL) * static_cast<long long>(sizeof(long long));
}

CXCVMTailProb::CXFootprint CXCVMTailProb_Few::Footprint(int m, int n, const CXTabulationMonitor* monitor) {
    const int small = m < n ? m : n, large = m < n ? n : m;
    CXFootprint f;
    f.Bytes = TableBytes(small, large);
    f.Work = static_cast<double>(small) * (large + 1.0);
    // A count of three positions enumerates their pairs on the monitor's
    // threads; the tables are shared, so more threads cost no bytes.
    if (small == 3 && monitor != nullptr && CountSteps(m, n) >= kParallelPairs) f.Threads = monitor->ThreadCount();
    return f;
}

double CXCVMTailProb_Few::CountSteps(int m, int n) {
    const int small = m < n ? m : n;
    const double large = m < n ? n : m;
    return small <= 1 ? 1.0 : small == 2 ? large + 1.0 : (large + 1.0) * (large + 2.0) / 2.0;
}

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
      Turn{0, 0, 0, 0},
      Builder(std::this_thread::get_id()) {
    const int big = SizeN;
    const int small = SizeM;
    if (small > 3) throw std::invalid_argument("the smaller sample has more than 3 values");
    const long long a = StepM, b = StepN;
    CXHeldBytes held(Monitor);
    held.Reserve(TableBytes(small, big));
    try {
        for (int k = 1; k <= small; ++k) Rise[k] = new long long[static_cast<std::size_t>(big) + 1];
    } catch (...) {
        Release();
        throw;
    }
    held.Keep();  // the tables stay with the object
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

namespace {
// Counts the positions j >= lo with e[j] >= v on a table that does not rise
// on 0..turn and does not fall on turn..n: a prefix of the falling part and a
// suffix of the rising part. The two cut points are kept between calls and
// walked to the new threshold, so a run of thresholds that moves one way
// costs one pass over the table in all.
class Cursor {
public:
    Cursor(const long long* e, int turn, int n) : E(e), Turn(turn), N(n), Down(0), Up(turn) {}

    long long Count(int lo, __int128 r) {
        if (r > LLONG_MAX) return 0;
        if (r < LLONG_MIN) return N - lo + 1LL;
        Walk(static_cast<long long>(r));
        const long long count = Down > lo ? Down - lo : 0;
        return count + (N + 1LL - FirstRising(lo));
    }

    // The smallest e[j] >= r over j >= lo, into least; false if none.
    bool Least(int lo, __int128 r, long long& least) {
        if (r > LLONG_MAX) return false;
        if (r < LLONG_MIN) r = LLONG_MIN;
        Walk(static_cast<long long>(r));
        bool found = false;
        // The last reaching position of the falling part and the first of
        // the rising part hold the smallest reaching values of each.
        if (Down > lo) {
            least = E[Down - 1];
            found = true;
        }
        const int first = FirstRising(lo);
        if (first <= N && (!found || E[first] < least)) {
            least = E[first];
            found = true;
        }
        return found;
    }

private:
    void Walk(long long v) {
        // Down: positions 0..Down-1 of the falling part reach v, Down does not.
        while (Down < Turn && E[Down] >= v) ++Down;
        while (Down > 0 && E[Down - 1] < v) --Down;
        // Up: the first position of the rising part that reaches v.
        while (Up > Turn && E[Up - 1] >= v) --Up;
        while (Up <= N && E[Up] < v) ++Up;
    }
    // The first reaching position of the rising part at or after lo.
    int FirstRising(int lo) const {
        int first = lo > Turn ? lo : Turn;
        if (Up > first) first = Up;
        return first;
    }

    const long long* E;
    int Turn, N;
    int Down, Up;
};
}  // namespace

double CXCVMTailProb_Few::operator()(long long t) const {
    const int m = SizeM, n = SizeN;
    if (t <= MinStatistic) return static_cast<double>(Paths(m, n));
    if (t > MaxStatistic) return 0.0;
    const __int128 r = static_cast<__int128>(t) - Rest;
    Cursor last(Rise[m], Turn[m], n);
    unsigned long long count = 0;
    long long work = 0;
    auto poll = [&](long long done) {
        work += done;
        if (work >= kPollEvery) {
            work = 0;
            if (Monitor != nullptr) Monitor->Poll();
        }
    };
    // The thresholds for the last position follow the other positions'
    // tables, which fall and then rise: each loop below moves them up, then
    // down, so the cursor walks its table a bounded number of times.
    if (m == 1) {
        count = last.Count(0, r);
    } else if (m == 2) {
        for (int j1 = 0; j1 <= n; ++j1) {
            count += last.Count(j1, r - Rise[1][j1]);
            poll(1);
        }
    } else {
        count = CountPairs(r);
    }
    return static_cast<double>(count);
}

unsigned long long CXCVMTailProb_Few::CountRange(__int128 r, int from, int to) const {
    const int n = SizeN;
    Cursor last(Rise[3], Turn[3], n);
    unsigned long long count = 0;
    long long work = 0;
    for (int j1 = from; j1 < to; ++j1) {
        const __int128 r1 = r - Rise[1][j1];
        for (int j2 = j1; j2 <= n; ++j2) count += last.Count(j2, r1 - Rise[2][j2]);
        work += n - j1 + 1;
        if (work >= kPollEvery) {
            work = 0;
            if (Monitor != nullptr) Monitor->Poll();
        }
    }
    return count;
}

unsigned long long CXCVMTailProb_Few::CountPairs(__int128 r) const {
    const int n = SizeN;
    // On the monitor's threads when the count is long and called on the
    // thread that built the object (elsewhere, as from several threads at
    // once, on the calling thread alone): the first position's range in
    // parts of about equal pairs (first position j1 has n - j1 + 1 of them),
    // each with a cursor of its own. The parts' counts are whole numbers, so
    // their sum does not depend on how they were split. The parts' records
    // are on the stack; where a thread cannot be had the others take its
    // parts.
    const double pairs = CountSteps(3, n);
    int threads = 1;
    if (Monitor != nullptr && pairs >= kParallelPairs && std::this_thread::get_id() == Builder)
        threads = Monitor->ThreadCount();
    const int parts = threads <= 1 ? 1 : std::min({n + 1, kPartsPerThread * threads, kMostParts});
    if (parts <= 1) return CountRange(r, 0, n + 1);
    int from[kMostParts + 1];
    unsigned long long counts[kMostParts];
    from[0] = 0;
    for (int k = 1; k <= parts; ++k) from[k] = n + 1;
    double done = 0.0;
    int next = 1;
    for (int j1 = 0; j1 <= n && next < parts; ++j1) {
        done += n - j1 + 1.0;
        if (done >= pairs * next / parts) from[next++] = j1 + 1;
    }
    // Every part looks at the stop requests as it starts, however short.
    auto part = [&](int k) {
        Monitor->Poll();
        counts[k] = CountRange(r, from[k], from[k + 1]);
    };
    CXWorkerPool pool(threads);
    pool.Run(parts, part);
    unsigned long long total = 0;
    for (int k = 0; k < parts; ++k) total += counts[k];
    return total;
}

bool CXCVMTailProb_Few::NextAttainable(long long t, long long& value) const {
    const int m = SizeM, n = SizeN;
    if (t > MaxStatistic) return false;
    if (t <= MinStatistic) {
        value = MinStatistic;
        return true;
    }
    const __int128 r = static_cast<__int128>(t) - Rest;
    Cursor last(Rise[m], Turn[m], n);
    bool found = false;
    __int128 best = 0;
    long long work = 0;
    auto offer = [&](__int128 before, int lo) {
        long long least = 0;
        if (!last.Least(lo, r - before, least)) return;
        const __int128 sum = before + least;
        if (!found || sum < best) best = sum;
        found = true;
    };
    // The same enumeration as the count, keeping the smallest sum instead.
    if (m == 1) {
        offer(0, 0);
    } else if (m == 2) {
        for (int j1 = 0; j1 <= n; ++j1) offer(Rise[1][j1], j1);
    } else {
        for (int j1 = 0; j1 <= n; ++j1) {
            for (int j2 = j1; j2 <= n; ++j2) offer(static_cast<__int128>(Rise[1][j1]) + Rise[2][j2], j2);
            work += n - j1 + 1;
            if (work >= kPollEvery) {
                work = 0;
                if (Monitor != nullptr) Monitor->Poll();
            }
        }
    }
    if (found) value = static_cast<long long>(best + Rest);
    return found;
}
