/*
 * Tabulates one half of a tied null distribution, holding for each lattice column i a dense array
 * of frequencies over evenly spaced values. The constructor's planning pass walks the moves
 * without frequencies and fixes the column spans, the stride and the memory needed. Run allocates
 * the arrays once and walks the same moves again, each point gathering its sources slice by slice.
 * At the end the nonzero slots on the last diagonal become node lists. The arrays are sized by the
 * first walk and filled by the second, so both must see the same moves and weights.
 */
#include "tailprob/CXDenseBlockTabulation.h"

#include <algorithm>
#include <memory>
#include <numeric>
#include <stdexcept>

#include "tailprob/CXHeldBytes.h"
#include "tailprob/CXTabulationMonitor.h"
#include "tailprob/CXWorkerPool.h"

namespace {

constexpr long long kDoubleBytes = static_cast<long long>(sizeof(double));

// Thrown inside a part that stops because another one failed.
struct CXAborted {};

// Replaces f's nodes by `count` unset ones, the bytes accounted.
void Resize(CXFreqFunct& f, long long count, CXTabulationMonitor* monitor) {
    if (count > 0x7fffffff) throw std::length_error("frequency function too large");
    if (count == f.Count) return;
    const long long oldBytes = CXFreqFunct::ArrayBytes(f.Count);
    if (monitor != nullptr) monitor->ReserveBytes(CXFreqFunct::ArrayBytes(count));
    if (count == 0)
        f.ReSetNodes(0);
    else
        f.ReSetNodesUnset(static_cast<int>(count));
    if (monitor != nullptr) monitor->ReleaseBytes(oldBytes);
}

}  // namespace

// The vectors are kept by reference and the monitor by pointer, so they must outlive the object,
// and the vectors must not change before Run. Plan needs Slice for the scratch size.
CXDenseBlockTabulation::CXDenseBlockTabulation(int m, int n, long long stepM, long long stepN,
                                               const std::vector<int>& moves, const std::vector<int>& weights,
                                               CXTabulationMonitor* monitor)
    : DenseBytes(0),
      Stride(1),
      Work(0.0),
      M(m),
      N(n),
      StepM(stepM),
      StepN(stepN),
      Moves(moves),
      Weights(weights),
      Monitor(monitor),
      MaxTerms(1),
      Slice(monitor != nullptr && monitor->SliceNodes >= 1 && monitor->SliceNodes < kSlice
                ? static_cast<int>(monitor->SliceNodes)
                : kSlice) {
    Plan();
}

// The columns i possible on diagonal d, with i at most M and d - i at most N: for M = 3 and N = 4,
// d = 5 gives 1..3. Neither bound falls as d grows, so a column that drops out stays out.
void CXDenseBlockTabulation::Range(long long d, int& lo, int& hi) const {
    lo = d > N ? static_cast<int>(d - N) : 0;
    hi = d < M ? static_cast<int>(d) : M;
}

// Follows only the least and greatest value of each column, relative to the column's shift, so
// that raising a whole column changes one number. Example: M = N = 2, unit steps, two moves of 2
// with weight 1. The first move gives columns 0, 1, 2 the shifts 4, 0, 4; at the second, column 2
// sees its sources at 0, -4, 0, so its span is -4..0, the stride 4 and its array 2 slots long.
void CXDenseBlockTabulation::Plan() {
    const std::size_t columns = static_cast<std::size_t>(M) + 1;
    std::vector<char> live(columns, 0);
    std::vector<long long> lo(columns, 0), hi(columns, 0), shift(columns, 0);
    SpanLo.assign(columns, 0);
    SpanHi.assign(columns, -1);
    live[0] = 1;
    SpanHi[0] = 0;
    long long g = 0, d = 0;
    const int count = static_cast<int>(Moves.size()) - 1;
    for (int r = 1; r <= count; ++r) {
        const int b = Moves[static_cast<std::size_t>(r)];
        const long long w = Weights[static_cast<std::size_t>(r)];
        int loOld, hiOld, nlo, nhi;
        Range(d, loOld, hiOld);
        d += b;
        Range(d, nlo, nhi);
        for (int i = nhi; i >= nlo; --i) {
            const std::size_t x = static_cast<std::size_t>(i);
            // c0..c1 are the c whose source i - c lies on the old diagonal. A live column has c0 =
            // 0 and is its own first source; a new one lies above hiOld, so c0 is positive.
            const int c0 = i - hiOld > 0 ? i - hiOld : 0;
            const int c1 = i - loOld < b ? i - loOld : b;
            const long long s = live[x] ? shift[x] : 0;
            long long a = 0, z = 0, ref = 0;
            for (int c = c0; c <= c1; ++c) {
                const std::size_t j = static_cast<std::size_t>(i - c);
                const long long rl = lo[j] + shift[j] - s, rh = hi[j] + shift[j] - s;
                if (c == c0) {
                    a = rl;
                    z = rh;
                    ref = rl;
                } else {
                    a = std::min(a, rl);
                    z = std::max(z, rh);
                    // Comparing the sources' lowest values is enough: within a source the values
                    // already differ by multiples of the gcd from earlier merges. A live column's
                    // first source is itself, which keeps its successive ranges on one grid.
                    const long long off = rl - ref;
                    g = std::gcd(g, off < 0 ? -off : off);
                }
            }
            MaxTerms = std::max(MaxTerms, c1 - c0 + 1);
            Work += static_cast<double>(z - a + 1) * (c1 - c0 + 1);
            if (!live[x]) {
                SpanLo[x] = a;
                SpanHi[x] = z;
            } else {
                SpanLo[x] = std::min(SpanLo[x], a);
                SpanHi[x] = std::max(SpanHi[x], z);
            }
            lo[x] = a;
            hi[x] = z;
            const long long v = static_cast<long long>(i) * StepM - (d - i) * StepN;
            shift[x] = s + w * (v * v);
            live[x] = 1;
        }
        if (Monitor != nullptr && (r & 63) == 0) Monitor->Poll();
    }
    // g stays 0 when no two merged sources were ever apart, so that each column holds a single
    // value; 1 then avoids a division by zero.
    Stride = g == 0 ? 1 : g;
    Work /= static_cast<double>(Stride);
    long double bytes = 0.0L;
    for (std::size_t x = 0; x < columns; ++x)
        if (SpanHi[x] >= SpanLo[x]) bytes += static_cast<long double>((SpanHi[x] - SpanLo[x]) / Stride + 1);
    bytes = (bytes + static_cast<long double>(MaxTerms) * Slice) * kDoubleBytes;
    DenseBytes = bytes < 0x1p62L ? static_cast<long long>(bytes) : (1LL << 62);
}

int CXDenseBlockTabulation::RunThreads(const CXTabulationMonitor* monitor) {
    return monitor == nullptr || monitor->MaxBytes > 0 ? 1 : monitor->ThreadCount();
}

long long CXDenseBlockTabulation::KeptBytes() const {
    long long kept = 0, d = 0;
    for (std::size_t r = 1; r < Moves.size(); ++r) d += Moves[r];
    int flo, fhi;
    Range(d, flo, fhi);
    for (std::size_t x = 0; x < SpanLo.size(); ++x)
        if (SpanHi[x] >= SpanLo[x] && static_cast<int>(x) >= flo && static_cast<int>(x) <= fhi)
            kept += CXFreqFunct::ArrayBytes((SpanHi[x] - SpanLo[x]) / Stride + 1) - CXFreqFunct::ArrayBytes(1);
    return kept;
}

// Replays Output's order in numbers: at each column the arrays not yet freed, the lists made so
// far and the new list exist together. DenseBytes already holds one scratch area, hence threads -
// 1.
long long CXDenseBlockTabulation::PeakBytes(int threads) const {
    const long long scratchBytes = static_cast<long long>(MaxTerms) * Slice * kDoubleBytes;
    // While the blocks run: the arrays and every part's scratch; then the
    // columns in order, each list made before its array goes.
    // Columns off the last diagonal are emptied (a node list of no nodes
    // replacing the origin's for a moment) and keep their arrays.
    long long peak = DenseBytes + (threads - 1) * scratchBytes;
    long long remaining = DenseBytes, lists = CXFreqFunct::ArrayBytes(1), d = 0;
    for (std::size_t r = 1; r < Moves.size(); ++r) d += Moves[r];
    int flo, fhi;
    Range(d, flo, fhi);
    for (std::size_t x = 0; x < SpanLo.size(); ++x) {
        const int i = static_cast<int>(x);
        if (SpanHi[x] < SpanLo[x] || i < flo || i > fhi) continue;
        const long long slots = (SpanHi[x] - SpanLo[x]) / Stride + 1;
        const long long list = CXFreqFunct::ArrayBytes(slots);
        peak = std::max(peak, remaining + (threads - 1) * scratchBytes + lists + list);
        lists += list - CXFreqFunct::ArrayBytes(1);
        remaining -= slots * kDoubleBytes;
    }
    return peak;
}

// A source column seen in the slots of the new point. In Plan's example column 0 feeds column 2
// with Off = (0 + 4 - 4 + 4) / 4 = 1, from SpanLo 0 and -4 and shifts of 4, so its slot 0 lands in
// slot 1.
struct CXDenseBlockTabulation::CXSource {
    const double* Buf;
    long long Off, Lo, Hi;  // new slot s reads Buf[s - Off] for Lo <= s <= Hi
    double Weight;
};

// Held is declared first and so destroyed last, after the arrays it accounts for. Point fills
// Sources before the pool runs; the parts only read it.
struct CXDenseBlockTabulation::CXRunState {
    CXRunState(CXTabulationMonitor* monitor, int threads, std::size_t columns)
        : Held(monitor),
          Pool(threads),
          Bufs(columns),
          Live(columns, 0),
          Lo(columns, 0),
          Hi(columns, -1),
          Shift(columns, 0) {}
    CXHeldBytes Held;
    CXWorkerPool Pool;
    int Threads = 1;
    long long D = 0;  // the diagonal reached
    // Column state: slots Lo..Hi in use, values slot * Stride + SpanLo + Shift.
    std::vector<std::unique_ptr<double[]>> Bufs;
    std::vector<char> Live;
    std::vector<long long> Lo, Hi, Shift;
    std::vector<std::unique_ptr<double[]>> Scratch;
    std::vector<CXSource> Sources;
    std::vector<double> Binom;
};

void CXDenseBlockTabulation::Run(CXFreqFunct* f, int firstBlock, int totalBlocks) {
    const std::size_t columns = static_cast<std::size_t>(M) + 1;
    const long long g = Stride;
    const long long slice = Slice;
    const long long scratchBytes = static_cast<long long>(MaxTerms) * slice * kDoubleBytes;
    const int threads = RunThreads(Monitor);

    CXRunState run(Monitor, threads, columns);
    run.Threads = threads;
    run.Held.Reserve(DenseBytes);
    for (std::size_t x = 0; x < columns; ++x)
        if (SpanHi[x] >= SpanLo[x])
            run.Bufs[x].reset(new double[static_cast<std::size_t>((SpanHi[x] - SpanLo[x]) / g + 1)]);
    // One scratch area for each part a point may be split into; the first
    // one's is part of DenseBytes.
    run.Held.Reserve((threads - 1) * scratchBytes);
    run.Scratch.resize(static_cast<std::size_t>(threads));
    for (auto& s : run.Scratch) s.reset(new double[static_cast<std::size_t>(MaxTerms * slice)]);
    const long long p = (0 - SpanLo[0]) / g;
    run.Bufs[0][static_cast<std::size_t>(p)] = 1.0;
    run.Lo[0] = run.Hi[0] = p;
    run.Live[0] = 1;
    run.Sources.resize(static_cast<std::size_t>(MaxTerms));
    const int count = static_cast<int>(Moves.size()) - 1;
    for (int r = 1; r <= count; ++r) {
        Move(run, r);
        if (Monitor != nullptr) {
            Monitor->Poll();
            Monitor->Progress(firstBlock + r, totalBlocks);
        }
    }
    Output(run, f);
}

void CXDenseBlockTabulation::Move(CXRunState& run, int r) const {
    const int b = Moves[static_cast<std::size_t>(r)];
    const long long w = Weights[static_cast<std::size_t>(r)];
    int loOld, hiOld, nlo, nhi;
    Range(run.D, loOld, hiOld);
    run.D += b;
    Range(run.D, nlo, nhi);
    // C(b, c) by Pascal rows in doubles, as the block merges form them.
    const int cmax = b < M ? b : M;
    std::vector<double>& binom = run.Binom;
    binom.assign(static_cast<std::size_t>(cmax) + 1, 0.0);
    binom[0] = 1.0;
    for (int row = 1; row <= b; ++row)
        for (int c = row < cmax ? row : cmax; c >= 1; --c)
            binom[static_cast<std::size_t>(c)] += binom[static_cast<std::size_t>(c) - 1];
    for (int i = nhi; i >= nlo; --i) {
        const long long v = static_cast<long long>(i) * StepM - (run.D - i) * StepN;
        Point(run, i, b, w * (v * v), loOld, hiOld);
    }
}

void CXDenseBlockTabulation::Point(CXRunState& run, int i, int b, long long add, int loOld, int hiOld) const {
    const long long g = Stride;
    const std::size_t x = static_cast<std::size_t>(i);
    const int c0 = i - hiOld > 0 ? i - hiOld : 0;
    const int c1 = i - loOld < b ? i - loOld : b;
    const long long s = run.Live[x] ? run.Shift[x] : 0;
    if (c0 == c1 && c0 == 0) {
        // Reached from the point itself alone: the frequencies stay.
        run.Shift[x] = s + add;
        return;
    }
    const int terms = c1 - c0 + 1;
    long long nLo = 0, nHi = -1;
    for (int c = c0; c <= c1; ++c) {
        const std::size_t j = static_cast<std::size_t>(i - c);
        CXSource& src = run.Sources[static_cast<std::size_t>(c - c0)];
        src.Buf = run.Bufs[j].get();
        src.Off = (SpanLo[j] + run.Shift[j] - s - SpanLo[x]) / g;
        src.Lo = run.Lo[j] + src.Off;
        src.Hi = run.Hi[j] + src.Off;
        src.Weight = run.Binom[static_cast<std::size_t>(c)];
        if (c == c0 || src.Lo < nLo) nLo = src.Lo;
        if (c == c0 || src.Hi > nHi) nHi = src.Hi;
    }
    // For a live column this array is also the source c = 0. Its Off is then 0, so a slot needs no
    // other slot of the array, and different threads can rewrite different slices at the same
    // time.
    double* const out = run.Bufs[x].get();
    const long long slices = (nHi - nLo) / Slice + 1;
    // A thread is worth its hand-over from a few slices of work on.
    const int parts = static_cast<int>(std::min<long long>(run.Threads, std::max<long long>(1, slices / 4)));
    auto job = [&](int t) { SumSlices(run, t, parts, terms, nLo, nHi, out); };
    run.Pool.Run(parts, job);
    run.Lo[x] = nLo;
    run.Hi[x] = nHi;
    run.Shift[x] = s + add;
    run.Live[x] = 1;
}

// Each source gets a row of the part's own scratch area, and the finished sum is copied to the
// column last, because the column may itself be a source of this slice.
void CXDenseBlockTabulation::SumSlices(CXRunState& run, int t, int parts, int terms, long long nLo, long long nHi,
                                       double* out) const {
    const long long slice = Slice;
    double* rows[64];
    std::unique_ptr<double*[]> many;
    double** row = rows;
    if (terms > 64) {
        many.reset(new double*[static_cast<std::size_t>(terms)]);
        row = many.get();
    }
    double* const base = run.Scratch[static_cast<std::size_t>(t)].get();
    const long long slices = (nHi - nLo) / slice + 1;
    for (long long k = t; k < slices; k += parts) {
        if (run.Pool.Aborted()) throw CXAborted();
        if (Monitor != nullptr) Monitor->Poll();
        const long long p = nLo + k * slice;
        const long long e = std::min(nHi + 1, p + slice);
        const long long len = e - p;
        // The weighted term of every source, 0 where it has no value.
        for (int q = 0; q < terms; ++q) {
            const CXSource& src = run.Sources[static_cast<std::size_t>(q)];
            double* const dst = base + static_cast<long long>(q) * slice;
            row[q] = dst;
            // Only slots within the source's Lo..Hi may be read, since the arrays are allocated
            // unset and the rest may never have been written. a > z means that the source misses
            // this slice.
            const long long a = std::max(p, src.Lo), z = std::min(e - 1, src.Hi);
            if (a > z) {
                std::fill(dst, dst + len, 0.0);
                continue;
            }
            std::fill(dst, dst + (a - p), 0.0);
            const double* in = src.Buf + (a - src.Off);
            const double wt = src.Weight;
            double* o = dst + (a - p);
            for (long long u = 0, nu = z - a + 1; u < nu; ++u) o[u] = in[u] * wt;
            std::fill(dst + (z - p + 1), dst + len, 0.0);
        }
        // Pairs, then pairs of pairs; a term left over moves up.
        int alive = terms;
        // The order of the additions decides the rounding, so it must stay. Five terms become 0+1,
        // 2+3 and 4, then (0+1)+(2+3) and 4, then the total. Each sum replaces the left row of its
        // pair, and only pointers move to the front.
        while (alive > 1) {
            int next = 0;
            for (int q = 0; q < alive; q += 2) {
                if (q + 1 < alive) {
                    double* const a0 = row[q];
                    const double* const a1 = row[q + 1];
                    for (long long u = 0; u < len; ++u) a0[u] = a0[u] + a1[u];
                }
                row[next++] = row[q];
            }
            alive = next;
        }
        std::copy(row[0], row[0] + len, out + p);
    }
}

// Turns slots back into values and frees each array once its list exists, as PeakBytes assumes. In
// Plan's example column 2 has origin -4 + 4 = 0 and slots 4 and 2, giving the nodes (0, 4) and (4,
// 2), together C(4, 2) = 6 paths.
void CXDenseBlockTabulation::Output(CXRunState& run, CXFreqFunct* f) const {
    // Every column off the last diagonal empty.
    const long long g = Stride;
    int flo, fhi;
    Range(run.D, flo, fhi);
    for (std::size_t x = 0; x <= static_cast<std::size_t>(M); ++x) {
        const int i = static_cast<int>(x);
        if (i < flo || i > fhi || !run.Live[x]) {
            Resize(f[x], 0, Monitor);
            continue;
        }
        const double* buf = run.Bufs[x].get();
        long long nodes = 0;
        for (long long p = run.Lo[x]; p <= run.Hi[x]; ++p) nodes += buf[p] != 0.0;
        Resize(f[x], nodes, Monitor);
        CXFreqFunct::CXNode* out = &f[x][1];
        const long long origin = SpanLo[x] + run.Shift[x];
        for (long long p = run.Lo[x]; p <= run.Hi[x]; ++p)
            if (buf[p] != 0.0) *out++ = CXFreqFunct::CXNode(origin + p * g, buf[p]);
        run.Bufs[x].reset();
        run.Held.Release(((SpanHi[x] - SpanLo[x]) / g + 1) * kDoubleBytes);
        if (Monitor != nullptr) Monitor->Poll();
    }
}
