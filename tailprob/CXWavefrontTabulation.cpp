#include "tailprob/CXWavefrontTabulation.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <exception>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tailprob/CXBudgetExceeded.h"
#include "tailprob/CXHeldBytes.h"
#include "tailprob/CXTabulationMonitor.h"
#include "tailprob/CXWorkerPool.h"

CXWavefrontTabulation::CXProgram::~CXProgram() {}

namespace {

using CXNode = CXFreqFunct::CXNode;

long long CheckedAdd(long long a, long long b) {
    long long r;
    if (__builtin_add_overflow(a, b, &r)) throw std::overflow_error("statistic beyond the 64-bit range");
    return r;
}

// Bytes of n elements of T, saturated far below the 64-bit limit.
template <class T>
long long BytesOf(long long n) {
    const long long cap = (1LL << 62) / static_cast<long long>(sizeof(T));
    return n >= cap ? (1LL << 62) : n * static_cast<long long>(sizeof(T));
}

// The smallest slot index p with base + p * g >= level, for g > 0.
long long CeilSlot(__int128 level, __int128 base, long long g) {
    const __int128 d = level - base;
    __int128 q = d / g;
    if (q * g < d) ++q;
    if (q > LLONG_MAX) return LLONG_MAX;
    if (q < LLONG_MIN) return LLONG_MIN;
    return static_cast<long long>(q);
}

// Thrown inside a worker that stops because another one failed; never leaves
// the engine.
struct CXAborted {};

}  // namespace

// The dense state and the threads of one run.
class CXWavefrontTabulation::CXRunner {
public:
    class CXColumn {
    public:
        double* Buf = nullptr;
        long long Base = 0;  // relative value of slot 0
        long long S = 0;
        long long Lo = 0, Hi = -1;  // slots in use
        long long Cap = 0;          // slots allocated
        bool Live = false;
    };
    // A read-only view of a column as it stood before the wave.
    class CXView {
    public:
        const double* First;  // slot Lo
        long long Lo, Hi, Base, S;
        bool Live;
    };
    class CXBlock {
    public:
        int Lo, Hi;
    };

    const CXProgram& Program;
    CXTabulationMonitor* Monitor;
    long long G;
    std::vector<CXColumn> Cols;
    std::vector<std::unique_ptr<double[]>> Snapshots;  // one per block above the first
    std::vector<CXView> SnapViews;
    std::vector<std::atomic<int>> Ready;  // wave whose snapshot for block b is complete
    std::vector<CXBlock> Blocks;
    CXWorkerPool Pool;

    long long Slice;
    int Threads = 1;
    long long CollapseAt = LLONG_MAX;

    CXRunner(const CXProgram& program, CXTabulationMonitor* monitor, long long g, int columns, int threads)
        : Program(program),
          Monitor(monitor),
          G(g),
          Cols(columns),
          Ready(threads > 1 ? threads : 1),
          Pool(threads),
          Slice(monitor != nullptr && monitor->SliceNodes >= 1 ? monitor->SliceNodes : kDefaultSlice),
          Threads(threads) {
        for (auto& r : Ready) r.store(0, std::memory_order_relaxed);
    }

    // Between slices: another part's failure or the host's stop request.
    void Check() const {
        if (Pool.Aborted()) throw CXAborted();
        if (Monitor != nullptr) Monitor->Poll();
    }

    // Runs job(0) .. job(parts - 1), job(0) on the calling thread; rethrows
    // the first failure once all parts have ended.
    template <class Job>
    void RunParallel(int parts, Job& job) {
        Pool.Run(parts, job);
    }

    CXView ViewOf(const CXColumn& c) const {
        return CXView{c.Live ? c.Buf + c.Lo : nullptr, c.Lo, c.Hi, c.Base, c.S, c.Live};
    }

    void MakeOrigin(CXColumn& c) const {
        if (c.Live) return;
        // The origin's relative value 0 lies in the column's span (planned).
        const long long p = (0 - c.Base) / G;
        c.Buf[p] = 1.0;
        c.Lo = c.Hi = p;
        c.S = 0;
        c.Live = true;
    }

    void Fill(double* buf, long long from, long long to, double v) const {
        while (from <= to) {
            const long long end = std::min(to, from + Slice - 1);
            std::fill(buf + from, buf + end + 1, v);
            from = end + 1;
            if (from <= to) Check();
        }
    }

    // One point: column c from its own state and the left view.
    void Apply(int wave, int c, const CXView* left) {
        const CXStep st = Program.Step(wave, c);
        CXColumn& col = Cols[static_cast<std::size_t>(c)];
        if (st.Kind == Shift) {
            MakeOrigin(col);
            col.S += st.Add;
            return;
        }
        if (left == nullptr || !left->Live) throw std::logic_error("a left neighbour without a function");
        const double wl = st.LeftWeight;
        if (st.Kind == Copy) {
            col.S = left->S;
            const long long off = (left->Base - col.Base) / G;
            col.Lo = left->Lo + off;
            col.Hi = left->Hi + off;
            if (col.Lo < 0 || col.Hi >= col.Cap) throw std::logic_error("a range beyond the planned array");
            col.Live = true;
            double* out = col.Buf;
            for (long long p = col.Lo; p <= col.Hi;) {
                const long long end = std::min(col.Hi, p + Slice - 1);
                const double* in = left->First + (p - off - left->Lo);
                if (wl == 1.0)
                    std::copy(in, in + (end - p + 1), out + p);
                else
                    for (long long i = p; i <= end; ++i) out[i] = in[i - p] * wl;
                p = end + 1;
                Check();
            }
            col.S += st.Add;
            return;
        }
        MakeOrigin(col);
        const long long off = (left->Base + left->S - col.S - col.Base) / G;
        const long long nLo = left->Lo + off, nHi = left->Hi + off;
        // A range beyond the planned array would mean a program that is not
        // the one planned (a step that changed between the passes).
        if (nLo < 0 || nHi >= col.Cap) throw std::logic_error("a range beyond the planned array");
        double* out = col.Buf;
        if (st.OwnWeight != 1.0) {
            const double w = st.OwnWeight;
            for (long long p = col.Lo; p <= col.Hi; ++p) out[p] = out[p] * w;
        }
        if (nLo < col.Lo) Fill(out, nLo, col.Lo - 1, 0.0);
        if (nHi > col.Hi) Fill(out, col.Hi + 1, nHi, 0.0);
        for (long long p = nLo; p <= nHi;) {
            const long long end = std::min(nHi, p + Slice - 1);
            const double* in = left->First + (p - off - left->Lo);
            double* o = out + p;
            const long long n = end - p + 1;
            if (wl == 1.0)
                for (long long i = 0; i < n; ++i) o[i] = o[i] + in[i];
            else
                for (long long i = 0; i < n; ++i) o[i] = o[i] + in[i] * wl;
            p = end + 1;
            Check();
        }
        col.Lo = std::min(col.Lo, nLo);
        col.Hi = std::max(col.Hi, nHi);
        col.S += st.Add;
    }

    // Values at or above CollapseAt are gathered into the lowest slot that
    // reaches it, their frequencies added from left to right.
    void Collapse(CXColumn& col) const {
        if (CollapseAt == LLONG_MAX || !col.Live) return;
        long long p0 = CeilSlot(static_cast<__int128>(CollapseAt) - col.S, col.Base, G);
        if (p0 >= col.Hi) return;
        if (p0 < col.Lo) p0 = col.Lo;
        double sum = col.Buf[p0];
        for (long long p = p0 + 1; p <= col.Hi;) {
            const long long end = std::min(col.Hi, p + Slice - 1);
            for (; p <= end; ++p) sum = sum + col.Buf[p];
            Check();
        }
        col.Buf[p0] = sum;
        col.Hi = p0;
    }

    // Block b of a wave: its columns from the top down, so that every point
    // reads its left neighbour before that one changes. The top column is
    // copied first for the block above, whose lowest point reads it.
    void RunBlock(int wave, int b, CXBlock block) {
        const int nb = static_cast<int>(Blocks.size());
        if (b + 1 < nb) {
            const CXColumn& top = Cols[static_cast<std::size_t>(block.Hi)];
            double* snap = Snapshots[static_cast<std::size_t>(b + 1)].get();
            if (top.Live) std::copy(top.Buf + top.Lo, top.Buf + top.Hi + 1, snap);
            SnapViews[static_cast<std::size_t>(b + 1)] = CXView{snap, top.Lo, top.Hi, top.Base, top.S, top.Live};
            Ready[static_cast<std::size_t>(b + 1)].store(wave, std::memory_order_release);
        }
        for (int c = block.Hi; c >= block.Lo; --c) {
            const CXView* left = nullptr;
            CXView live;
            if (c > 0) {
                if (c == block.Lo && b > 0) {
                    // Block b - 1 was handed out before this one and copies
                    // its top column first, so this wait ends on any number
                    // of threads.
                    while (Ready[static_cast<std::size_t>(b)].load(std::memory_order_acquire) != wave) {
                        if (Pool.Aborted()) throw CXAborted();
                        std::this_thread::yield();
                    }
                    left = &SnapViews[static_cast<std::size_t>(b)];
                } else {
                    live = ViewOf(Cols[static_cast<std::size_t>(c - 1)]);
                    left = &live;
                }
            }
            Apply(wave, c, left);
            Collapse(Cols[static_cast<std::size_t>(c)]);
        }
    }

    // Runs one wave, split into up to `threads` blocks of similar work.
    void RunWave(int wave, int threads) {
        int lo, hi;
        Program.Range(wave, lo, hi);
        if (lo > hi) return;
        Blocks.clear();
        long long total = 0;
        std::vector<long long>& cost = Costs;
        cost.assign(static_cast<std::size_t>(hi - lo + 1), 1);
        if (threads > 1) {
            for (int c = lo; c <= hi; ++c) {
                long long w = 1;
                if (c > 0) {
                    const CXColumn& l = Cols[static_cast<std::size_t>(c - 1)];
                    if (l.Live) w += l.Hi - l.Lo + 1;
                }
                cost[static_cast<std::size_t>(c - lo)] = w;
                total += w;
            }
        }
        int parts = 1;
        // Worth splitting: at least four columns and four slices of work per
        // thread, so that waking the threads and copying the columns at the
        // block boundaries pay.
        if (threads > 1 && total >= 8 * Slice)
            parts = static_cast<int>(std::min<long long>({threads, (hi - lo + 1) / 4, total / (4 * Slice)}));
        if (parts <= 1) {
            Blocks.push_back(CXBlock{lo, hi});
            RunBlock(wave, 0, Blocks[0]);
            return;
        }
        // Contiguous blocks with about total / parts of work each.
        long long acc = 0;
        int start = lo;
        for (int c = lo; c <= hi && static_cast<int>(Blocks.size()) < parts - 1; ++c) {
            acc += cost[static_cast<std::size_t>(c - lo)];
            const long long target = total * (static_cast<long long>(Blocks.size()) + 1) / parts;
            const int left = hi - c;  // columns after c
            const int blocksLeft = parts - 1 - static_cast<int>(Blocks.size());
            if (acc >= target || left == blocksLeft) {
                Blocks.push_back(CXBlock{start, c});
                start = c + 1;
            }
        }
        Blocks.push_back(CXBlock{start, hi});
        auto job = [&](int b) { RunBlock(wave, b, Blocks[static_cast<std::size_t>(b)]); };
        RunParallel(static_cast<int>(Blocks.size()), job);
    }

    std::vector<long long> Costs;
};

CXWavefrontTabulation::CXWavefrontTabulation(const CXProgram& program, CXTabulationMonitor* monitor)
    : CollapseAt(LLONG_MAX),
      Stride(1),
      DenseBytes(0),
      Dense(false),
      ThreadsUsed(1),
      Program(program),
      Monitor(monitor) {}

// Byte changes of the output functions: they are the caller's result and stay
// accounted after the run.
static void Account(CXTabulationMonitor* monitor, long long delta) {
    if (monitor == nullptr || delta == 0) return;
    if (delta > 0)
        monitor->ReserveBytes(delta);
    else
        monitor->ReleaseBytes(-delta);
}

// The planning pass: the program run on value ranges alone. Per column: the
// span of relative values (value minus the column's running shift) over its
// whole life, the widest range at one time, the path count, and whether its
// first update is a copy (else it starts as the origin). The stride is the
// gcd of the offsets between merged operands: by induction every function's
// values are congruent to its smallest one modulo it.
//
// With a collapse level and the stride known (from a first pass: collapsing
// moves no lower end, so the stride stays), every range is cut after each
// update at the lowest lattice value that reaches the level, as the run does.
static void PlanRanges(const CXWavefrontTabulation::CXProgram& program, std::vector<long long>& spanLo,
                       std::vector<long long>& spanHi, std::vector<long long>& widest, std::vector<double>& paths,
                       std::vector<char>& copyFirst, long long& stride, CXTabulationMonitor* monitor,
                       long long collapseAt, long long knownStride, double* work) {
    struct Col {
        bool Live;
        long long S, Lo, Hi;
    };
    const int columns = program.Columns();
    std::vector<Col> cols(static_cast<std::size_t>(columns), Col{false, 0, 0, 0});
    long long g = 0;
    auto start = [&](int c) {
        const std::size_t i = static_cast<std::size_t>(c);
        if (cols[i].Live) return;
        cols[i] = Col{true, 0, 0, 0};
        spanLo[i] = spanHi[i] = 0;
        widest[i] = 0;
        paths[i] = 1.0;
        copyFirst[i] = 0;
    };
    const int waves = program.Waves();
    for (int w = 1; w <= waves; ++w) {
        int lo, hi;
        program.Range(w, lo, hi);
        if (lo < 0 || hi >= columns) throw std::logic_error("wave range outside the columns");
        for (int c = hi; c >= lo; --c) {
            const CXWavefrontTabulation::CXStep st = program.Step(w, c);
            const std::size_t i = static_cast<std::size_t>(c);
            if (st.Kind != CXWavefrontTabulation::Shift && c == 0)
                throw std::logic_error("column 0 has no left neighbour");
            if (st.Kind == CXWavefrontTabulation::Copy) {
                if (cols[i].Live) throw std::logic_error("a copy must be a column's first update");
                start(c - 1);
                const Col l = cols[i - 1];
                if (knownStride > 0) *work += static_cast<double>((l.Hi - l.Lo) / knownStride + 1);
                cols[i] = Col{true, l.S, l.Lo, l.Hi};
                spanLo[i] = l.Lo;
                spanHi[i] = l.Hi;
                widest[i] = l.Hi - l.Lo;
                paths[i] = paths[i - 1] * st.LeftWeight;
                copyFirst[i] = 1;
            } else {
                start(c);
                if (st.Kind == CXWavefrontTabulation::Merge) {
                    start(c - 1);
                    const Col l = cols[i - 1];
                    Col& x = cols[i];
                    const long long shiftDiff = CheckedAdd(l.S, -x.S);
                    const long long lLo = CheckedAdd(l.Lo, shiftDiff), lHi = CheckedAdd(l.Hi, shiftDiff);
                    const long long offset = lLo - x.Lo;
                    g = std::gcd(g, offset < 0 ? -offset : offset);
                    if (knownStride > 0) *work += static_cast<double>((lHi - lLo) / knownStride + 1);
                    x.Lo = std::min(x.Lo, lLo);
                    x.Hi = std::max(x.Hi, lHi);
                    spanLo[i] = std::min(spanLo[i], x.Lo);
                    spanHi[i] = std::max(spanHi[i], x.Hi);
                    widest[i] = std::max(widest[i], x.Hi - x.Lo);
                    paths[i] = paths[i] * st.OwnWeight + paths[i - 1] * st.LeftWeight;
                }
            }
            Col& x = cols[i];
            x.S = CheckedAdd(x.S, st.Add);
            if (knownStride > 0 && collapseAt != LLONG_MAX) {
                const long long p0 = CeilSlot(static_cast<__int128>(collapseAt) - x.S, x.Lo, knownStride);
                if (p0 < 0)
                    x.Hi = x.Lo;
                else if (static_cast<__int128>(p0) * knownStride < static_cast<__int128>(x.Hi) - x.Lo)
                    x.Hi = x.Lo + p0 * knownStride;
            }
        }
        if (monitor != nullptr && (w & 1023) == 0) monitor->Poll();
    }
    for (int c = 0; c < columns; ++c) start(c);
    stride = g == 0 ? 1 : g;
}

// The planning pass and the footprint rule, shared by Footprint and Run.
class CXWavefrontTabulation::CXPlanning {
public:
    std::vector<long long> SpanLo, SpanHi, Widest, Slots, ListSlots;
    std::vector<double> Paths;
    std::vector<char> CopyFirst;
    long long Stride = 1;
    long long WidestSlots = 1;
    long long DenseBytes = 0;
    double DenseWork = 0.0;
    bool Dense = false;
    int Waves = 0;

    CXPlanning(const CXProgram& program, long long collapseAt, CXTabulationMonitor* monitor) : Waves(program.Waves()) {
        const std::size_t columns = static_cast<std::size_t>(program.Columns());
        SpanLo.resize(columns);
        SpanHi.resize(columns);
        Widest.resize(columns);
        Slots.resize(columns);
        ListSlots.resize(columns);
        Paths.resize(columns);
        CopyFirst.resize(columns);
        long long g = 1;
        double ignored = 0.0;
        PlanRanges(program, SpanLo, SpanHi, Widest, Paths, CopyFirst, g, monitor, LLONG_MAX, 0, &ignored);
        // Node lists are never collapsed: their bound is the uncollapsed span.
        for (std::size_t i = 0; i < columns; ++i) ListSlots[i] = (SpanHi[i] - SpanLo[i]) / g + 1;
        const long long stride = g;
        PlanRanges(program, SpanLo, SpanHi, Widest, Paths, CopyFirst, g, monitor, collapseAt, stride, &DenseWork);
        Stride = stride;
        // Dense arrays against node lists of at most the path count per column.
        long double dense = 0.0L, nodes = 0.0L;
        for (std::size_t i = 0; i < columns; ++i) {
            Slots[i] = (SpanHi[i] - SpanLo[i]) / Stride + 1;
            WidestSlots = std::max(WidestSlots, Widest[i] / Stride + 1);
            dense += static_cast<long double>(Slots[i]) * sizeof(double);
            const long double n = std::min<long double>(static_cast<long double>(Slots[i]), Paths[i]);
            nodes += (n + 1) * static_cast<long double>(sizeof(CXNode));
        }
        Dense = dense <= nodes && dense < 0x1p62L;
        DenseBytes = Dense ? static_cast<long long>(dense) : 0;
    }

    long long Columns() const { return static_cast<long long>(Slots.size()); }
    long long PlanBytes() const { return kBookkeepingPerColumn * Columns() + kBookkeepingFixed; }  // as Run reserves
    long long PerThread() const { return BytesOf<double>(WidestSlots) + kBookkeepingPerThread; }

    // The dense path's threads: as many as asked (at most one per column)
    // whose snapshots fit in the room beside the arrays.
    int DenseThreads(int threads, long long room) const {
        threads = static_cast<int>(std::max(1LL, std::min<long long>(threads, Columns())));
        if (room > 0)
            while (threads > 1 && PlanBytes() + DenseBytes + (threads - 1) * PerThread() > room) --threads;
        return threads;
    }

    // Nodes a column's final function may hold: every slot at most once,
    // every node at least one path.
    static long long NodeBound(long long slots, double paths) {
        return paths < static_cast<double>(slots) ? static_cast<long long>(std::ceil(paths)) : slots;
    }

    // The most held at once on the dense path: the arrays and snapshots while
    // the waves run, then the arrays still dense beside the lists already
    // made while the columns are converted, the largest first.
    long long DensePeak(int threads) const {
        const long long run = PlanBytes() + DenseBytes + (threads - 1) * PerThread();
        std::vector<std::size_t> order(Slots.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::sort(order.begin(), order.end(),
                  [&](std::size_t x, std::size_t y) { return Slots[x] != Slots[y] ? Slots[x] > Slots[y] : x < y; });
        long long remaining = DenseBytes, lists = 0, peak = run;
        const long long base = PlanBytes() + kBookkeepingPerThread * (threads - 1);
        for (std::size_t i : order) {
            const long long list = CXFreqFunct::ArrayBytes(NodeBound(Slots[i], Paths[i]));
            peak = std::max(peak, base + remaining + lists + list);
            lists += list - CXFreqFunct::ArrayBytes(1);
            remaining -= BytesOf<double>(Slots[i]);
        }
        return peak;
    }

    // The most held at once on node lists: every column at its bound, and
    // while one is merged its old array and a weighted copy of its neighbour.
    long long ListPeak() const {
        long long total = 0, largest = 0;
        for (std::size_t i = 0; i < Slots.size(); ++i) {
            const long long list = CXFreqFunct::ArrayBytes(NodeBound(ListSlots[i], Paths[i]));
            total += list - CXFreqFunct::ArrayBytes(1);
            largest = std::max(largest, list);
        }
        return std::max(PlanBytes(), total + 2 * largest + static_cast<long long>(sizeof(CXFreqFunct)));
    }

    // A column's list grows to its bound over the waves it is merged in:
    // about half the bound for each wave, a merged node costing about four
    // slot additions.
    double ListWork() const {
        double w = 0.0;
        for (std::size_t i = 0; i < Slots.size(); ++i) w += static_cast<double>(NodeBound(ListSlots[i], Paths[i]));
        return 4.0 * w * Waves / 2.0;
    }

    // The output functions' growth from their origins, at their bounds.
    long long KeptBytes() const {
        long long kept = 0;
        for (std::size_t i = 0; i < Slots.size(); ++i)
            kept += CXFreqFunct::ArrayBytes(NodeBound(Dense ? Slots[i] : ListSlots[i], Paths[i])) -
                    CXFreqFunct::ArrayBytes(1);
        return kept;
    }

    CXFootprint Footprint(int threads, long long room) const {
        CXFootprint f;
        f.Dense = Dense;
        f.Kept = KeptBytes();
        if (Dense) {
            f.Threads = DenseThreads(threads, room);
            f.Bytes = DensePeak(f.Threads);
            f.Work = DenseWork;
        } else {
            f.Threads = 1;
            f.Bytes = ListPeak();
            f.Work = ListWork();
        }
        return f;
    }
};

CXWavefrontTabulation::CXFootprint CXWavefrontTabulation::Footprint(const CXProgram& program, long long collapseAt,
                                                                    int threads, long long room,
                                                                    CXTabulationMonitor* monitor) {
    const CXPlanning planning(program, collapseAt, monitor);
    return planning.Footprint(threads, room);
}

void CXWavefrontTabulation::Run(CXFreqFunct* out) {
    const int columns = Program.Columns();
    const int waves = Program.Waves();
    CXHeldBytes held(Monitor);
    const long long before = Monitor != nullptr ? Monitor->LiveBytes : 0;
    const long long room = Monitor != nullptr && Monitor->MaxBytes > 0 ? std::max(1LL, Monitor->MaxBytes - before) : 0;

    // Bookkeeping: the planning arrays and the column states, a little over
    // what they take, reserved before they are made.
    const long long planBytes = kBookkeepingPerColumn * columns + kBookkeepingFixed;
    held.Reserve(planBytes);
    CXPlanning planning(Program, CollapseAt, Monitor);
    const CXFootprint footprint = planning.Footprint(Monitor != nullptr ? Monitor->ThreadCount() : 1, room);
    // The whole run is known to fit, or refused before any work.
    if (room > 0 && footprint.Bytes > room) throw CXBudgetExceeded();
    Stride = planning.Stride;
    Dense = planning.Dense;
    if (!Dense) {
        DenseBytes = 0;
        ThreadsUsed = 1;
        held.Release(planBytes);
        RunNodeLists(out);
        return;
    }
    DenseBytes = planning.DenseBytes;
    std::vector<long long>& slots = planning.Slots;
    std::vector<long long>& spanLo = planning.SpanLo;
    std::vector<char>& copyFirst = planning.CopyFirst;
    const long long widestSlots = planning.WidestSlots;
    const long long g = Stride;

    // Threads: each block above the first of a wave reads a copy of its left
    // neighbour, so a budget may allow fewer threads than asked for.
    const int threads = footprint.Threads;
    const long long perThread = planning.PerThread();
    const long long fixed = DenseBytes;
    ThreadsUsed = threads;

    // Everything the dense path holds is reserved before the work starts.
    const long long threadBytes = (threads - 1) * perThread;
    held.Reserve(fixed + threadBytes);
    CXRunner run(Program, Monitor, g, columns, threads);
    run.CollapseAt = CollapseAt;
    std::vector<std::unique_ptr<double[]>> bufs(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) {
        const std::size_t i = static_cast<std::size_t>(c);
        bufs[i].reset(new double[static_cast<std::size_t>(slots[i])]);
        run.Cols[i].Buf = bufs[i].get();
        run.Cols[i].Base = spanLo[i];
        run.Cols[i].Cap = slots[i];
        if (!copyFirst[i]) run.MakeOrigin(run.Cols[i]);
    }
    run.Costs.reserve(static_cast<std::size_t>(columns));
    run.Blocks.reserve(static_cast<std::size_t>(threads));
    run.Snapshots.resize(static_cast<std::size_t>(threads));
    run.SnapViews.resize(static_cast<std::size_t>(threads));
    for (int t = 1; t < threads; ++t)
        run.Snapshots[static_cast<std::size_t>(t)].reset(new double[static_cast<std::size_t>(widestSlots)]);

    for (int w = 1; w <= waves; ++w) {
        run.RunWave(w, threads);
        if (Monitor != nullptr) {
            Monitor->Poll();
            Monitor->Progress(w, waves);
        }
    }
    for (int t = 1; t < threads; ++t) run.Snapshots[static_cast<std::size_t>(t)].reset();
    held.Release(threadBytes - kBookkeepingPerThread * (threads - 1));

    // Node lists of the final functions, empty slots left out. The largest
    // dense arrays go first and each is released as soon as it is copied,
    // so that little more than the larger of the two forms is held at once.
    // A column is counted and copied in slices on all threads.
    std::vector<int> order(static_cast<std::size_t>(columns));
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](int x, int y) {
        const long long sx = slots[static_cast<std::size_t>(x)], sy = slots[static_cast<std::size_t>(y)];
        return sx != sy ? sx > sy : x < y;
    });
    std::vector<long long> sliceFirst(static_cast<std::size_t>(threads) + 1),
        sliceNodes(static_cast<std::size_t>(threads)), sliceLast(static_cast<std::size_t>(threads));
    for (const int c : order) {
        const std::size_t i = static_cast<std::size_t>(c);
        CXRunner::CXColumn& col = run.Cols[i];
        if (!col.Live) throw std::logic_error("a column that was never filled");
        const long long len = col.Hi - col.Lo + 1;
        const int parts = static_cast<int>(std::min<long long>(threads, std::max<long long>(1, len / (2 * run.Slice))));
        for (int t = 0; t <= parts; ++t) sliceFirst[static_cast<std::size_t>(t)] = col.Lo + len * t / parts;
        const double* buf = col.Buf;
        auto count = [&](int t) {
            long long n = 0, last = -1;
            const long long to = sliceFirst[static_cast<std::size_t>(t) + 1];
            for (long long p = sliceFirst[static_cast<std::size_t>(t)]; p < to;) {
                const long long end = std::min(to, p + run.Slice);
                for (; p < end; ++p) n += buf[p] != 0.0;
                run.Check();
            }
            for (long long p = to - 1; p >= sliceFirst[static_cast<std::size_t>(t)]; --p)
                if (buf[p] != 0.0) {
                    last = p;
                    break;
                }
            sliceNodes[static_cast<std::size_t>(t)] = n;
            sliceLast[static_cast<std::size_t>(t)] = last;
        };
        run.RunParallel(parts, count);
        long long n = 0;
        for (int t = 0; t < parts; ++t) n += sliceNodes[static_cast<std::size_t>(t)];
        if (n > 0x7fffffff) throw std::length_error("frequency function too large");
        CXFreqFunct& f = out[c];
        const long long oldBytes = CXFreqFunct::ArrayBytes(f.Count), newBytes = CXFreqFunct::ArrayBytes(n);
        if (n != f.Count) {
            Account(Monitor, newBytes);
            f.ReSetNodesUnset(static_cast<int>(n));
            Account(Monitor, -oldBytes);
        }
        CXNode* dst = &f[0];
        const long long base = col.Base + col.S;
        auto fill = [&](int t) {
            long long k = 0;
            for (int u = 0; u < t; ++u) k += sliceNodes[static_cast<std::size_t>(u)];
            // Every slot is written to the next node, which only a
            // nonzero one keeps; the walk ends at the slice's last nonzero
            // slot, so nothing beyond the slice's own nodes is written.
            const long long to = sliceLast[static_cast<std::size_t>(t)] + 1;
            CXNode* w = dst + k + 1;
            for (long long p = sliceFirst[static_cast<std::size_t>(t)]; p < to;) {
                const long long end = std::min(to, p + run.Slice);
                for (; p < end; ++p) {
                    const double v = buf[p];
                    w->Value = base + p * g;
                    w->Freq = v;
                    w += v != 0.0;
                }
                run.Check();
            }
        };
        run.RunParallel(parts, fill);
        bufs[i].reset();
        col.Buf = nullptr;
        held.Release(BytesOf<double>(slots[i]));
        if (Monitor != nullptr) Monitor->Poll();
    }
}

void CXWavefrontTabulation::RunNodeLists(CXFreqFunct* out) {
    const int waves = Program.Waves();
    const long long funcBytes = static_cast<long long>(sizeof(CXFreqFunct));
    for (int w = 1; w <= waves; ++w) {
        int lo, hi;
        Program.Range(w, lo, hi);
        for (int c = hi; c >= lo; --c) {
            const CXStep st = Program.Step(w, c);
            CXFreqFunct& f = out[c];
            if (st.Kind == Shift) {
                f += st.Add;
                continue;
            }
            const CXFreqFunct& left = out[c - 1];
            if (st.Kind == Copy) {
                // Assignment replaces the array only when the counts differ.
                if (left.Count != f.Count) {
                    const long long oldBytes = CXFreqFunct::ArrayBytes(f.Count);
                    Account(Monitor, CXFreqFunct::ArrayBytes(left.Count));
                    f = left;
                    Account(Monitor, -oldBytes);
                } else {
                    f = left;
                }
                if (st.LeftWeight != 1.0)
                    for (int i = 1; i <= f.Count; ++i) f[i].Freq = f[i].Freq * st.LeftWeight;
                f += st.Add;
                continue;
            }
            if (st.OwnWeight != 1.0)
                for (int i = 1; i <= f.Count; ++i) f[i].Freq = f[i].Freq * st.OwnWeight;
            const CXFreqFunct* g = &left;
            CXHeldBytes held(Monitor);
            std::unique_ptr<CXFreqFunct> scaled;
            if (st.LeftWeight != 1.0) {
                held.Reserve(CXFreqFunct::ArrayBytes(left.Count) + funcBytes);
                scaled.reset(new CXFreqFunct(left));
                for (int i = 1; i <= scaled->Count; ++i) (*scaled)[i].Freq = (*scaled)[i].Freq * st.LeftWeight;
                g = scaled.get();
            }
            const long long count = f.MergedCount(*g);
            const long long oldBytes = CXFreqFunct::ArrayBytes(f.Count);
            Account(Monitor, CXFreqFunct::ArrayBytes(count));
            f.MergeShift(*g, static_cast<int>(count), st.Add);
            Account(Monitor, -oldBytes);
            if (Monitor != nullptr && count > 4096) Monitor->Poll();
        }
        if (Monitor != nullptr) {
            Monitor->Poll();
            Monitor->Progress(w, waves);
        }
    }
}
