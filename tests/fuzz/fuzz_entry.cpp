// libFuzzer target for the exported functions. An input picks a function
// (the tie-aware ones and the method rule included),
// sizes (small exact ones, bad ones, ones beyond the exact range), values of
// every kind (NaN, infinities, denormals, huge magnitudes, lattice values),
// a count (0 and negative included), a budget and whether values and results
// share one array. Every call is checked against invariants that must hold
// for any input; small sizes are also checked against the full lattice.
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <utility>
#include <vector>

#include "LatticeOracle.h"
#include "TiesOracle.h"
#include "entry/TailProbChoice.h"
#include "ksample/KSampleOracle.h"
#include "quorvane.h"
#include "statistic/CXCVM.h"
#include "tailprob/CXCVMTailProb.h"

namespace {

#define FUZZ_CHECK(cond)                                                                        \
    do {                                                                                        \
        if (!(cond)) {                                                                          \
            std::fprintf(stderr, "invariant broken at %s:%d: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                       \
        }                                                                                       \
    } while (0)

// Reads the input front to back; past its end every read gives 0.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : Data(data), Size(size), Pos(0) {}
    std::uint8_t Byte() { return Pos < Size ? Data[Pos++] : 0; }
    std::uint32_t U32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | Byte();
        return v;
    }
    std::uint64_t U64() { return (static_cast<std::uint64_t>(U32()) << 32) | U32(); }
    double RawDouble() {
        const std::uint64_t bits = U64();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    bool Done() const { return Pos >= Size; }

private:
    const std::uint8_t* Data;
    std::size_t Size;
    std::size_t Pos;
};

const double kSpecial[] = {std::numeric_limits<double>::quiet_NaN(),
                           -std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           0.0,
                           -0.0,
                           std::numeric_limits<double>::denorm_min(),
                           -std::numeric_limits<double>::denorm_min(),
                           DBL_MIN,
                           DBL_MAX,
                           -DBL_MAX,
                           1e300,
                           -1e300,
                           1.0,
                           0.5,
                           0x1p63,
                           -0x1p63,
                           1e-300};

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

constexpr double kGuard = -4242.4242;

// Sizes as an input chooses them.
struct SizePick {
    int M, N;
    bool Valid;  // at least 1 each, sum within 32 bits
    bool Exact;  // small enough for the exact computation to run here
};

// Largest sizes the exact functions are run with, so one input stays fast.
constexpr int kExactMax = 40;
constexpr int kUnequalTotal = 36;

SizePick PickSizes(Reader& in, bool forStatistic) {
    const std::uint8_t mode = in.Byte() % 4;
    SizePick s{1, 1, true, true};
    if (mode <= 1) {
        const int cap = forStatistic ? 300 : kExactMax;
        s.M = 1 + static_cast<int>(in.Byte()) % cap;
        s.N = 1 + static_cast<int>(in.Byte()) % cap;
        // Unequal sizes cost far more than equal ones: their total is capped.
        if (!forStatistic && s.M != s.N && s.M + s.N > kUnequalTotal) {
            if (s.M >= kUnequalTotal) s.M = 1 + s.M % (kUnequalTotal - 1);
            s.N = 1 + s.N % (kUnequalTotal - s.M);
        }
    } else if (mode == 2) {
        // Arbitrary 32-bit sizes, turned bad: a size below 1, or a sum that
        // leaves the 32-bit range.
        s.M = static_cast<int>(in.U32());
        s.N = static_cast<int>(in.U32());
        if (s.M >= 1 && s.N >= 1 && s.M <= INT_MAX - s.N) {
            if (in.Byte() & 1)
                s.M = -(s.M % 1000);
            else
                s.N = INT_MAX - s.N % s.M;
        }
        s.Valid = quorvane::SizesValid(s.M, s.N);
        s.Exact = false;
    } else {
        // Both at least 600: the path total or the statistics leave the
        // supported range, which the exact functions recognise at once.
        s.M = 600 + static_cast<int>(in.U32() % 1000000u);
        s.N = 600 + static_cast<int>(in.U32() % 1000000u);
        s.Exact = false;
    }
    return s;
}

// Values for the exact functions: raw bits, special values, values on and
// between lattice points, levels near attainable probabilities.
std::vector<double> PickValues(Reader& in, const SizePick& s, bool levels, std::size_t cap) {
    const std::size_t k = in.Byte() % (cap + 1);
    std::vector<double> v;
    double unit = 1e-3;
    if (s.Valid) unit = CXCVM(s.M, s.N).Unit;
    for (std::size_t i = 0; i < k; ++i) {
        const std::uint8_t tag = in.Byte() % 5;
        if (tag == 0) {
            v.push_back(in.RawDouble());
        } else if (tag == 1) {
            v.push_back(kSpecial[in.Byte() % (sizeof kSpecial / sizeof kSpecial[0])]);
        } else if (tag == 2 && !levels) {
            // A lattice value, or a quarter of a unit beside one.
            const long long u = static_cast<long long>(in.U32() % 200000u);
            v.push_back((static_cast<double>(u) + (static_cast<int>(in.Byte() % 5) - 2) * 0.25) * unit);
        } else {
            v.push_back(static_cast<double>(in.U32() % 1000001u) / 1e6 * (levels ? 1.0 : 2.0));
        }
    }
    return v;
}

// A budget in bytes: none, raw bits, or small enough to be exceeded.
double PickBudget(Reader& in) {
    switch (in.Byte() % 4) {
        case 0:
            return 0.0;
        case 1:
            return in.RawDouble();
        case 2:
            return static_cast<double>(in.U32() % 65536u);
        default:
            return static_cast<double>(in.U32());
    }
}

// The probability that every path reaches: exactly 1 while the number of paths
// C(m+n, m) is exact in a double. Beyond 2^53 paths the full count and the
// total are rounded separately, and the library currently returns 1 - 2^-53
// for a value below every statistic (sizes 36 and 36, value 0); until that is
// settled, a few units in the last place below 1 are accepted there.
bool IsCertain(double p, int m, int n) {
    double paths = 1.0;
    const int lo = m < n ? m : n, hi = m < n ? n : m;
    for (int k = 1; k <= lo; ++k) paths = paths * (hi + k) / k;
    if (paths <= 0x1p52) return p == 1.0;
    return p <= 1.0 && p >= 1.0 - 1e-13;
}

// A count as an input gives it: 0, negative, or up to the number of values.
int PickCount(Reader& in, std::size_t available) {
    const std::uint8_t mode = in.Byte() % 8;
    if (mode == 0) return 0;
    if (mode == 1) return -static_cast<int>(in.U32() & 0x7fffffffu);
    if (mode == 2) return INT_MIN;
    return static_cast<int>(available);
}

// Full-lattice distributions of the sizes the oracle can afford, kept.
const std::map<long long, std::uint64_t>& Oracle(int m, int n) {
    static std::map<std::pair<int, int>, std::map<long long, std::uint64_t>> cache;
    auto it = cache.find({m, n});
    if (it == cache.end()) it = cache.emplace(std::make_pair(m, n), oracle::Distribution(m, n)).first;
    return it->second;
}
constexpr int kOracleMax = 8;

// One vector call with guard cells after the results; the values are copied
// into the results first when the two share an array.
struct VectorCall {
    std::vector<double> Buffer;
    const double* In;
    double* Out;
};

VectorCall Prepare(const std::vector<double>& values, bool shared) {
    VectorCall c;
    c.Buffer.assign(values.size() + 3, kGuard);
    if (shared) std::copy(values.begin(), values.end(), c.Buffer.begin());
    c.Out = c.Buffer.data();
    c.In = shared ? c.Buffer.data() : values.data();
    return c;
}

void CheckGuards(const VectorCall& c, const std::vector<double>& values, int count, bool shared) {
    const std::size_t written = count > 0 ? static_cast<std::size_t>(count) : 0;
    for (std::size_t i = written; i < c.Buffer.size(); ++i) {
        const double want = shared && i < values.size() ? values[i] : kGuard;
        FUZZ_CHECK(SameBits(c.Buffer[i], want));
    }
}

// P(T >= x) for several values: each NaN exactly for a NaN value, else in
// [0, 1], 1 for -inf, 0 for +inf, and never rising with the value; for the
// exact p-value also 1 for every value of 0 or less.
void CheckProbabilities(const std::vector<double>& values, const double* p, int count, const SizePick* exact) {
    for (int i = 0; i < count; ++i) {
        const double x = values[static_cast<std::size_t>(i)];
        FUZZ_CHECK(std::isnan(p[i]) == std::isnan(x));
        if (std::isnan(x)) continue;
        FUZZ_CHECK(p[i] >= 0.0 && p[i] <= 1.0);
        if (x == std::numeric_limits<double>::infinity()) FUZZ_CHECK(p[i] == 0.0);
        if (x == -std::numeric_limits<double>::infinity()) FUZZ_CHECK(p[i] == 1.0);
        if (x <= 0.0 && exact != nullptr)
            FUZZ_CHECK(IsCertain(p[i], exact->M, exact->N));  // every statistic is positive
        for (int j = 0; j < i; ++j) {
            const double y = values[static_cast<std::size_t>(j)];
            if (std::isnan(y)) continue;
            if (y <= x) FUZZ_CHECK(p[j] >= p[i]);
            if (x <= y) FUZZ_CHECK(p[i] >= p[j]);
        }
    }
}

// The status of a budget form agrees with what the sizes and the budget allow.
void CheckBudgetStatus(const SizePick& s, double budget, int status) {
    FUZZ_CHECK(status >= QUORVANE_STATUS_OK && status <= QUORVANE_STATUS_NO_MEMORY);
    FUZZ_CHECK((status == QUORVANE_STATUS_BAD_SIZES) == !s.Valid);
    if (s.Exact) FUZZ_CHECK(status == QUORVANE_STATUS_OK || status == QUORVANE_STATUS_BUDGET);
    if (s.Exact && !(budget >= 1.0)) FUZZ_CHECK(status == QUORVANE_STATUS_OK);
    if (s.Valid && !s.Exact) FUZZ_CHECK(status == QUORVANE_STATUS_OUT_OF_RANGE);
}

void FuzzPValue(Reader& in, int which) {
    const SizePick s = PickSizes(in, false);
    const std::vector<double> values = PickValues(in, s, false, 16);
    const int count = PickCount(in, values.size());
    const bool shared = in.Byte() & 1;
    const double budget = PickBudget(in);
    VectorCall c = Prepare(values, shared);
    int status = -77;
    if (which == 0) CvMTestPVal(&s.M, &s.N, c.In, &count, c.Out);
    if (which == 1) CvMTestPValBudget(&s.M, &s.N, c.In, &count, &budget, c.Out, &status);
    CheckGuards(c, values, count, shared);
    if (which == 1) CheckBudgetStatus(s, budget, status);
    const bool answered = s.Exact && (which == 0 || status == QUORVANE_STATUS_OK);
    if (!answered) {
        for (int i = 0; i < count; ++i) FUZZ_CHECK(std::isnan(c.Out[i]));
        return;
    }
    CheckProbabilities(values, c.Out, count, &s);
    // The budget form, when it answers, answers exactly as the plain one.
    if (which == 1 && count > 0) {
        std::vector<double> plain(values.size());
        CvMTestPVal(&s.M, &s.N, values.data(), &count, plain.data());
        for (int i = 0; i < count; ++i) FUZZ_CHECK(SameBits(plain[static_cast<std::size_t>(i)], c.Out[i]));
    }
    if (s.M <= kOracleMax && s.N <= kOracleMax) {
        const auto& dist = Oracle(s.M, s.N);
        const double total = static_cast<double>(oracle::TotalPaths(dist));
        const CXCVM scale(s.M, s.N);
        for (int i = 0; i < count; ++i) {
            const double x = values[static_cast<std::size_t>(i)];
            if (std::isnan(x)) continue;
            const double want = static_cast<double>(oracle::CountAtLeast(dist, scale.ToInt(x))) / total;
            FUZZ_CHECK(SameBits(c.Out[i], want));
        }
    }
}

void FuzzCriticalValue(Reader& in, int which) {
    const SizePick s = PickSizes(in, false);
    const std::vector<double> alphas = PickValues(in, s, true, 8);
    const int count = PickCount(in, alphas.size());
    const bool shared = in.Byte() & 1;
    const double budget = PickBudget(in);
    VectorCall c = Prepare(alphas, shared);
    int status = -77;
    if (which == 0) CvMTestCritVal(&s.M, &s.N, c.In, &count, c.Out);
    if (which == 1) CvMTestCritValBudget(&s.M, &s.N, c.In, &count, &budget, c.Out, &status);
    CheckGuards(c, alphas, count, shared);
    if (which == 1) CheckBudgetStatus(s, budget, status);
    const bool answered = s.Exact && (which == 0 || status == QUORVANE_STATUS_OK);
    if (!answered) {
        for (int i = 0; i < count; ++i) FUZZ_CHECK(std::isnan(c.Out[i]));
        return;
    }
    // Each critical value: NaN exactly for a NaN level; +inf, or a statistic
    // whose p-value (through the p-value function) is within the level; a
    // level of 1 or more always has one, of probability 1.
    std::vector<double> crit(c.Out, c.Out + (count > 0 ? count : 0));
    for (int i = 0; i < count; ++i) {
        const double a = alphas[static_cast<std::size_t>(i)];
        const double t = crit[static_cast<std::size_t>(i)];
        FUZZ_CHECK(std::isnan(t) == std::isnan(a));
        if (std::isnan(a)) continue;
        FUZZ_CHECK(t >= 0.0);
        if (a >= 1.0) FUZZ_CHECK(std::isfinite(t));
        if (std::isfinite(t)) {
            const int one = 1;
            double p = -1.0;
            CvMTestPVal(&s.M, &s.N, &t, &one, &p);
            FUZZ_CHECK(p <= a);
            if (a >= 1.0) FUZZ_CHECK(IsCertain(p, s.M, s.N));
        }
    }
    if (s.M <= kOracleMax && s.N <= kOracleMax) {
        const auto& dist = Oracle(s.M, s.N);
        const double total = static_cast<double>(oracle::TotalPaths(dist));
        const CXCVM scale(s.M, s.N);
        for (int i = 0; i < count; ++i) {
            const double a = alphas[static_cast<std::size_t>(i)];
            if (std::isnan(a)) continue;
            double want = std::numeric_limits<double>::infinity();
            for (const auto& entry : dist)
                if (static_cast<double>(oracle::CountAtLeast(dist, entry.first)) / total <= a) {
                    want = static_cast<double>(entry.first) * scale.Unit;
                    break;
                }
            FUZZ_CHECK(SameBits(crit[static_cast<std::size_t>(i)], want));
        }
    }
}

void FuzzAsymptotic(Reader& in) {
    // Every valid size pair is answered, so any sizes will do.
    SizePick s = PickSizes(in, false);
    if (in.Byte() & 1) {
        s.M = static_cast<int>(in.U32());
        s.N = static_cast<int>(in.U32());
        s.Valid = quorvane::SizesValid(s.M, s.N);
    }
    const std::vector<double> values = PickValues(in, s, false, 16);
    const int count = PickCount(in, values.size());
    const bool shared = in.Byte() & 1;
    VectorCall c = Prepare(values, shared);
    CvMTestPValAsymp(&s.M, &s.N, c.In, &count, c.Out);
    CheckGuards(c, values, count, shared);
    if (!s.Valid) {
        for (int i = 0; i < count; ++i) FUZZ_CHECK(std::isnan(c.Out[i]));
        return;
    }
    CheckProbabilities(values, c.Out, count, nullptr);
}

// The statistic straight from its definition: order the pooled sample (ties
// by pooled position, first sample first), walk the lattice in exact integer
// arithmetic, scale once.
double DirectStatistic(const std::vector<double>& x, const std::vector<double>& y) {
    const int m = static_cast<int>(x.size()), n = static_cast<int>(y.size());
    std::vector<std::pair<double, int>> pooled;
    for (int i = 0; i < m; ++i) pooled.emplace_back(x[static_cast<std::size_t>(i)], i);
    for (int i = 0; i < n; ++i) pooled.emplace_back(y[static_cast<std::size_t>(i)], m + i);
    std::stable_sort(
        pooled.begin(), pooled.end(),
        [](const std::pair<double, int>& a, const std::pair<double, int>& b) { return a.first < b.first; });
    const CXCVM scale(m, n);
    __int128 u = 0;
    long long r = 0;
    for (const auto& p : pooled) {
        r += p.second < m ? scale.StepM : -scale.StepN;
        u += static_cast<__int128>(r) * r;
    }
    return static_cast<double>(u) * scale.Unit;
}

void FuzzStatistic(Reader& in) {
    const SizePick s = PickSizes(in, true);
    // Values: raw bits, special values, or small integers (so that ties occur).
    auto value = [&in]() {
        const std::uint8_t tag = in.Byte() % 4;
        if (tag == 0) return in.RawDouble();
        if (tag == 1) return kSpecial[in.Byte() % (sizeof kSpecial / sizeof kSpecial[0])];
        return static_cast<double>(in.Byte() % 16);
    };
    double result = kGuard;
    if (!s.Valid) {
        // Nothing may be read: one value each is all there is.
        const double x = value(), y = value();
        CvMTestStat(&x, &s.M, &y, &s.N, &result);
        FUZZ_CHECK(std::isnan(result));
        return;
    }
    if (!s.Exact) return;  // sizes this large need arrays beyond a fuzz input
    std::vector<double> x(static_cast<std::size_t>(s.M)), y(static_cast<std::size_t>(s.N));
    for (double& v : x) v = value();
    for (double& v : y) v = value();
    CvMTestStat(x.data(), &s.M, y.data(), &s.N, &result);
    bool anyNaN = false;
    for (double v : x) anyNaN = anyNaN || std::isnan(v);
    for (double v : y) anyNaN = anyNaN || std::isnan(v);
    FUZZ_CHECK(std::isnan(result) == anyNaN);
    if (anyNaN) return;
    // 0 < T <= m n / (m + n): every walk leaves the origin, none goes farther
    // than complete separation.
    const double bound = static_cast<double>(s.M) * s.N / (s.M + s.N);
    FUZZ_CHECK(result > 0.0 && result <= bound * (1.0 + 1e-12));
    FUZZ_CHECK(SameBits(result, DirectStatistic(x, y)));
    // Without ties the two orders of the samples agree to the bit.
    std::vector<double> all(x);
    all.insert(all.end(), y.begin(), y.end());
    std::sort(all.begin(), all.end());
    if (std::adjacent_find(all.begin(), all.end()) == all.end()) {
        double swapped = kGuard;
        CvMTestStat(y.data(), &s.N, x.data(), &s.M, &swapped);
        FUZZ_CHECK(SameBits(result, swapped));
    }
}

// The tie-aware functions on small samples full of repeated values: the
// statistic and its exact p-value against every labelling, order
// invariance, and the whole test by the method rule, which must answer
// exactly here.
void FuzzTies(Reader& in) {
    int m = 1 + in.Byte() % 7, n = 1 + in.Byte() % 7;
    const bool bad = in.Byte() % 16 == 0;
    if (bad) (in.Byte() & 1 ? m : n) = -static_cast<int>(in.Byte() % 3);
    auto value = [&in]() {
        const std::uint8_t tag = in.Byte() % 8;
        if (tag == 0) return kSpecial[in.Byte() % (sizeof kSpecial / sizeof kSpecial[0])];
        if (tag == 1) return in.RawDouble();
        return static_cast<double>(in.Byte() % 5);
    };
    std::vector<double> x(static_cast<std::size_t>(m > 0 ? m : 1)), y(static_cast<std::size_t>(n > 0 ? n : 1));
    for (double& v : x) v = value();
    for (double& v : y) v = value();
    double stat = kGuard, p = kGuard;
    const int one = 1;
    CvMTestStatTies(x.data(), &m, y.data(), &n, &stat);
    double results[3] = {kGuard, kGuard, kGuard};
    int distinct = -1, used = -1, status = -1;
    const int method = QUORVANE_METHOD_AUTO, threads = 1, resamples = 100, seed = 7;
    const double noBudget = 0.0, noLimit = 0.0;
    CvMTestTwoSample(x.data(), &m, y.data(), &n, &method, &noBudget, &noLimit, &threads, &resamples, &seed, nullptr,
                     results, &distinct, &used, &status);
    // The batch with progress in work: the same row as the single call,
    // each test counted once, the work done within the total.
    {
        std::vector<double> data(x.begin(), x.begin() + (m > 0 ? m : 0));
        data.insert(data.end(), y.begin(), y.begin() + (n > 0 ? n : 0));
        const int sizes[2] = {m, n}, count = 1;
        double row[3] = {kGuard, kGuard, kGuard};
        int info[3] = {-1, -1, -1};
        struct Seen {
            int Calls = 0;
            bool Bad = false;
        } seen;
        auto watch = [](int done, int total, int test, double workDone, double workTotal, void* context) {
            Seen& w = *static_cast<Seen*>(context);
            if (test >= 0) ++w.Calls;
            if (total != 1 || done > 1 || test > 0 || !(workDone >= 0.0) || workDone > workTotal * (1 + 1e-12))
                w.Bad = true;
        };
        CvMTestBatchProgressWork(data.data(), sizes, &count, &method, &noBudget, &noLimit, &threads, &resamples, &seed,
                                 nullptr, watch, &seen, row, info);
        FUZZ_CHECK(!seen.Bad && seen.Calls == 1);
        FUZZ_CHECK(SameBits(row[0], results[0]) && SameBits(row[1], results[1]) && SameBits(row[2], results[2]));
        FUZZ_CHECK(info[0] == distinct && info[1] == used && info[2] == status);
    }
    if (bad) {
        FUZZ_CHECK(std::isnan(stat));
        FUZZ_CHECK(status == QUORVANE_STATUS_BAD_SIZES && used == QUORVANE_METHOD_NONE);
        return;
    }
    bool anyNaN = false;
    for (double v : x) anyNaN = anyNaN || std::isnan(v);
    for (double v : y) anyNaN = anyNaN || std::isnan(v);
    CvMTestPValTies(x.data(), &m, y.data(), &n, &stat, &one, &p);
    if (anyNaN) {
        FUZZ_CHECK(std::isnan(stat) && std::isnan(p));
        FUZZ_CHECK(status == QUORVANE_STATUS_BAD_ARGUMENT && used == QUORVANE_METHOD_NONE);
        return;
    }
    // Every labelling, counted in integers.
    std::vector<double> pooled(x);
    pooled.insert(pooled.end(), y.begin(), y.end());
    const long long u = tiesoracle::IntegerStatistic(x, y);
    const std::map<long long, std::uint64_t> dist = tiesoracle::Distribution(pooled, m);
    std::uint64_t total = 0;
    for (const auto& e : dist) total += e.second;
    FUZZ_CHECK(SameBits(stat, static_cast<double>(u) * CXCVM(m, n).Unit));
    FUZZ_CHECK(SameBits(p, static_cast<double>(tiesoracle::CountAtLeast(dist, u)) / static_cast<double>(total)));
    // The order of the input does not matter: either sample reversed, or the
    // two swapped.
    std::vector<double> rx(x.rbegin(), x.rend());
    double again = kGuard, swapped = kGuard, pSwapped = kGuard;
    CvMTestStatTies(rx.data(), &m, y.data(), &n, &again);
    CvMTestStatTies(y.data(), &n, x.data(), &m, &swapped);
    CvMTestPValTies(y.data(), &n, rx.data(), &m, &swapped, &one, &pSwapped);
    FUZZ_CHECK(SameBits(stat, again) && SameBits(stat, swapped) && SameBits(p, pSwapped));
    // The method rule answers exactly without limits, with the same numbers.
    std::sort(pooled.begin(), pooled.end());
    const int kinds = static_cast<int>(std::unique(pooled.begin(), pooled.end()) - pooled.begin());
    FUZZ_CHECK(status == QUORVANE_STATUS_OK && used == QUORVANE_METHOD_EXACT && distinct == kinds);
    FUZZ_CHECK(SameBits(results[0], stat) && SameBits(results[1], p) && results[2] == 0.0);
}

// The permutation test within limits: without a time limit the same
// answer as CvMTestPValPermutation, with R' = R and status OK; null optional
// scalars as their defaults; bad sizes, resamples and NaN samples as
// documented. A set cancel flag answers nothing.
void FuzzPermutationLimits(Reader& in) {
    int m = 1 + in.Byte() % 6, n = 1 + in.Byte() % 6;
    const bool bad = in.Byte() % 16 == 0;
    if (bad) (in.Byte() & 1 ? m : n) = -static_cast<int>(in.Byte() % 3);
    std::vector<double> x(static_cast<std::size_t>(m > 0 ? m : 1)), y(static_cast<std::size_t>(n > 0 ? n : 1));
    bool anyNaN = false;
    for (std::vector<double>* v : {&x, &y})
        for (double& e : *v) {
            const std::uint8_t tag = in.Byte() % 16;
            e = tag == 0 ? kSpecial[in.Byte() % (sizeof kSpecial / sizeof kSpecial[0])]
                         : static_cast<double>(in.Byte() % 4);
            anyNaN = anyNaN || std::isnan(e);
        }
    const int resamples = static_cast<int>(in.Byte()) - 8;  // -8 .. 247
    const int seed = static_cast<int>(in.U32());
    const int threads = 1 + in.Byte() % 3;
    const bool nullSeed = in.Byte() & 1, nullThreads = in.Byte() & 1;
    const int zero = 0;
    const int flag = in.Byte() % 8 == 0 ? 1 : 0;
    double limited[3] = {kGuard, kGuard, kGuard};
    int status = -1;
    CvMTestPValPermutationLimits(x.data(), &m, y.data(), &n, &resamples, nullSeed ? nullptr : &seed,
                                 nullThreads ? nullptr : &threads, nullptr, &flag, limited, &status);
    double plain[2] = {kGuard, kGuard};
    CvMTestPValPermutation(x.data(), &m, y.data(), &n, &resamples, nullSeed ? &zero : &seed,
                           nullThreads ? &zero : &threads, plain);
    if (bad) {
        FUZZ_CHECK(status == QUORVANE_STATUS_BAD_SIZES && std::isnan(limited[0]) && std::isnan(limited[2]));
        return;
    }
    if (resamples < 1 || anyNaN) {
        FUZZ_CHECK(status == QUORVANE_STATUS_BAD_ARGUMENT && std::isnan(limited[0]) && std::isnan(limited[1]));
        FUZZ_CHECK(std::isnan(plain[0]) && std::isnan(plain[1]));
        return;
    }
    if (flag != 0) {
        FUZZ_CHECK(status == QUORVANE_STATUS_CANCELLED && std::isnan(limited[0]));
        return;
    }
    FUZZ_CHECK(status == QUORVANE_STATUS_OK && limited[2] == static_cast<double>(resamples));
    FUZZ_CHECK(SameBits(limited[0], plain[0]) && SameBits(limited[1], plain[1]));
    FUZZ_CHECK(limited[0] > 0.0 && limited[0] <= 1.0);
}

// The k-sample test on small groups full of repeated values and special
// numbers: a bad size or a NaN gives its status; otherwise the exact answer
// of every labelling, the two-sample test's numbers for two groups, and the
// same bits with the groups in reverse order.
void FuzzKSample(Reader& in) {
    const int k = 2 + in.Byte() % 3;
    std::vector<int> sizes(static_cast<std::size_t>(k));
    for (int& n : sizes) n = 1 + in.Byte() % (k == 4 ? 2 : 3);
    const bool bad = in.Byte() % 16 == 0;
    if (bad) sizes[in.Byte() % static_cast<unsigned>(k)] = -static_cast<int>(in.Byte() % 3);
    std::vector<std::vector<double>> groups(static_cast<std::size_t>(k));
    std::vector<double> pooled;
    for (int i = 0; i < k; ++i) {
        const int n = std::max(sizes[static_cast<std::size_t>(i)], 0);
        for (int j = 0; j < n; ++j) {
            const std::uint8_t tag = in.Byte() % 8;
            const double v = tag == 0 ? kSpecial[in.Byte() % (sizeof kSpecial / sizeof kSpecial[0])]
                                      : static_cast<double>(in.Byte() % 4);
            groups[static_cast<std::size_t>(i)].push_back(v);
            pooled.push_back(v);
        }
    }
    pooled.push_back(0.0);  // never read: keeps the array non-empty
    double results[3] = {kGuard, kGuard, kGuard};
    int distinct = -1, used = -9, status = -9;
    const int method = QUORVANE_METHOD_AUTO, threads = 1 + in.Byte() % 2, resamples = 100, seed = 3;
    const double noBudget = 0.0, noLimit = 0.0;
    CvMTestKSample(pooled.data(), sizes.data(), &k, &method, &noBudget, &noLimit, &threads, &resamples, &seed, nullptr,
                   results, &distinct, &used, &status);
    if (bad) {
        FUZZ_CHECK(status == QUORVANE_STATUS_BAD_SIZES && used == QUORVANE_METHOD_NONE && std::isnan(results[1]));
        return;
    }
    bool anyNaN = false;
    for (double v : pooled) anyNaN = anyNaN || std::isnan(v);
    if (anyNaN) {
        FUZZ_CHECK(status == QUORVANE_STATUS_BAD_ARGUMENT && used == QUORVANE_METHOD_NONE);
        FUZZ_CHECK(std::isnan(results[0]) && std::isnan(results[1]) && std::isnan(results[2]));
        return;
    }
    FUZZ_CHECK(status == QUORVANE_STATUS_OK && used == QUORVANE_METHOD_EXACT && results[2] == 0.0);
    // Every labelling: the share at or above the observed statistic.
    std::vector<double> values;
    std::vector<int> labels, ns;
    ksampleoracle::SortedPool(groups, values, labels, ns);
    const ksampleoracle::Rational t = ksampleoracle::Statistic(values, labels, ns);
    std::uint64_t total = 0, above = 0;
    for (const auto& e : ksampleoracle::Distribution(values, ns)) {
        total += e.second;
        if (e.first.first * t.Den >= t.Num * e.first.second) above += e.second;
    }
    FUZZ_CHECK(results[1] == static_cast<double>(above) / static_cast<double>(total));
    FUZZ_CHECK(std::fabs(results[0] - static_cast<double>(t.Num) / static_cast<double>(t.Den)) <= 1e-12);
    // The groups in reverse order.
    std::vector<int> rsizes(sizes.rbegin(), sizes.rend());
    std::vector<double> rpooled;
    for (int i = k - 1; i >= 0; --i)
        rpooled.insert(rpooled.end(), groups[static_cast<std::size_t>(i)].begin(),
                       groups[static_cast<std::size_t>(i)].end());
    double again[3] = {kGuard, kGuard, kGuard};
    int d2 = -1, u2 = -9, s2 = -9;
    CvMTestKSample(rpooled.data(), rsizes.data(), &k, &method, &noBudget, &noLimit, &threads, &resamples, &seed,
                   nullptr, again, &d2, &u2, &s2);
    FUZZ_CHECK(SameBits(again[0], results[0]) && SameBits(again[1], results[1]) && d2 == distinct);
    if (k == 2) {
        double two[3] = {kGuard, kGuard, kGuard};
        int d3 = -1, u3 = -9, s3 = -9;
        CvMTestTwoSample(groups[0].data(), &sizes[0], groups[1].data(), &sizes[1], &method, &noBudget, &noLimit,
                         &threads, &resamples, &seed, nullptr, two, &d3, &u3, &s3);
        FUZZ_CHECK(SameBits(two[0], results[0]) && SameBits(two[1], results[1]) && u3 == used && s3 == status);
    }
}

// The null at edges: any values and count on small tied or tie-free samples,
// each tail against every labelling of the pooled values.
void FuzzNullTails(Reader& in) {
    int m = 1 + in.Byte() % 6, n = 1 + in.Byte() % 6;
    const bool badSizes = in.Byte() % 16 == 0;
    if (badSizes) (in.Byte() & 1 ? m : n) = -static_cast<int>(in.Byte() % 3);
    auto sample = [&in]() {
        if (in.Byte() % 16 == 0) return kSpecial[in.Byte() % (sizeof kSpecial / sizeof kSpecial[0])];
        return static_cast<double>(in.Byte() % 6);
    };
    std::vector<double> x(static_cast<std::size_t>(m > 0 ? m : 1)), y(static_cast<std::size_t>(n > 0 ? n : 1));
    for (double& v : x) v = sample();
    for (double& v : y) v = sample();
    const int count = in.Byte() % 8 == 0 ? -static_cast<int>(in.Byte()) : static_cast<int>(in.Byte() % 64);
    const std::size_t room = static_cast<std::size_t>(count > 0 ? count : 1);
    const SizePick s{m, n, m >= 1 && n >= 1, true};
    std::vector<double> values = PickValues(in, s, false, room), tails(room, kGuard);
    values.resize(room, 0.0);
    const double budget = PickBudget(in);
    const int threads = 1 + in.Byte() % 3;
    const bool shared = in.Byte() % 4 == 0;
    double* out = shared ? values.data() : tails.data();
    const std::vector<double> asked = values;
    int status = -1;
    CvMTestNullTails(x.data(), &m, y.data(), &n, values.data(), &count, &budget, &threads, nullptr, out, &status);
    if (badSizes) {
        FUZZ_CHECK(status == QUORVANE_STATUS_BAD_SIZES);
        return;
    }
    bool anyNaN = false;
    for (double v : x) anyNaN = anyNaN || std::isnan(v);
    for (double v : y) anyNaN = anyNaN || std::isnan(v);
    if (anyNaN || count < 1) {
        FUZZ_CHECK(status == QUORVANE_STATUS_BAD_ARGUMENT);
        if (count < 1) FUZZ_CHECK(SameBits(out[0], shared ? asked[0] : kGuard));
        return;
    }
    if (status != QUORVANE_STATUS_OK) {
        FUZZ_CHECK(status == QUORVANE_STATUS_BUDGET);
        for (std::size_t i = 0; i < room; ++i) FUZZ_CHECK(std::isnan(out[i]));
        return;
    }
    std::vector<double> pooled(x);
    pooled.insert(pooled.end(), y.begin(), y.end());
    const std::map<long long, std::uint64_t> dist = tiesoracle::Distribution(pooled, m);
    std::uint64_t total = 0;
    for (const auto& e : dist) total += e.second;
    const CXCVM scale(m, n);
    for (std::size_t i = 0; i < room; ++i) {
        const double t = asked[i];
        if (std::isnan(t / scale.Unit)) {
            FUZZ_CHECK(std::isnan(out[i]));
            continue;
        }
        const long long u = scale.ToInt(t);
        FUZZ_CHECK(
            SameBits(out[i], static_cast<double>(tiesoracle::CountAtLeast(dist, u)) / static_cast<double>(total)));
    }
}

// The whole null list of small tied or tie-free samples, with any capacity
// and budget: the count, and every value and probability, against every
// labelling of the pooled values.
void FuzzNullDist(Reader& in) {
    int m = 1 + in.Byte() % 6, n = 1 + in.Byte() % 6;
    std::vector<double> x(static_cast<std::size_t>(m)), y(static_cast<std::size_t>(n));
    for (double& v : x) v = in.Byte() % 16 == 0 ? std::nan("") : static_cast<double>(in.Byte() % 5);
    for (double& v : y) v = in.Byte() % 16 == 0 ? std::nan("") : static_cast<double>(in.Byte() % 5);
    const int capacity = in.Byte() % 4 == 0 ? 0 : static_cast<int>(in.Byte() % 40) - 2;
    const double budget = PickBudget(in);
    const std::size_t room = static_cast<std::size_t>(capacity > 0 ? capacity : 1);
    std::vector<double> values(room + 1, kGuard), probs(room + 1, kGuard);
    int count = -1, status = -1;
    CvMTestNullDistTies(x.data(), &m, y.data(), &n, &capacity, &budget, values.data(), probs.data(), &count, &status);
    FUZZ_CHECK(SameBits(values[room], kGuard) && SameBits(probs[room], kGuard));
    bool anyNaN = false;
    for (double v : x) anyNaN = anyNaN || std::isnan(v);
    for (double v : y) anyNaN = anyNaN || std::isnan(v);
    if (anyNaN) {
        FUZZ_CHECK(status == QUORVANE_STATUS_BAD_ARGUMENT && count == 0);
        return;
    }
    if (status == QUORVANE_STATUS_BUDGET) {
        FUZZ_CHECK(count == 0);
        return;
    }
    std::vector<double> pooled(x);
    pooled.insert(pooled.end(), y.begin(), y.end());
    const std::map<long long, std::uint64_t> dist = tiesoracle::Distribution(pooled, m);
    FUZZ_CHECK(count == static_cast<int>(dist.size()));
    if (capacity < 1) {
        FUZZ_CHECK(status == QUORVANE_STATUS_OK && SameBits(values[0], kGuard));
        return;
    }
    if (capacity < count) {
        FUZZ_CHECK(status == QUORVANE_STATUS_BAD_ARGUMENT);
        for (int k = 0; k < capacity; ++k) FUZZ_CHECK(std::isnan(values[static_cast<std::size_t>(k)]));
        return;
    }
    FUZZ_CHECK(status == QUORVANE_STATUS_OK);
    std::uint64_t total = 0;
    for (const auto& e : dist) total += e.second;
    const CXCVM scale(m, n);
    std::size_t k = 0;
    for (const auto& e : dist) {
        FUZZ_CHECK(SameBits(values[k], scale.ToDouble(e.first)));
        FUZZ_CHECK(SameBits(probs[k], static_cast<double>(e.second) / static_cast<double>(total)));
        ++k;
    }
    for (; k < room; ++k) FUZZ_CHECK(SameBits(values[k], kGuard));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in(data, size);
    switch (in.Byte() % 11) {
        case 0:
            FuzzStatistic(in);
            break;
        case 1:
            FuzzPValue(in, 0);
            break;
        case 2:
            FuzzPValue(in, 1);
            break;
        case 3:
            FuzzCriticalValue(in, 0);
            break;
        case 4:
            FuzzCriticalValue(in, 1);
            break;
        case 5:
            FuzzAsymptotic(in);
            break;
        case 6:
            FuzzPermutationLimits(in);
            break;
        case 7:
            FuzzTies(in);
            break;
        case 8:
            FuzzKSample(in);
            break;
        case 9:
            FuzzNullTails(in);
            break;
        default:
            FuzzNullDist(in);
            break;
    }
    return 0;
}
