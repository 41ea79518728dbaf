/*
 * Computes the exact or rounded upper tail of the k-sample statistic by walking the blocks of tied
 * values and tracking how many observations of each group have been used. The constructor runs a
 * forward pass for the terms and the range of partial sums, then a backward pass for the range of
 * what can follow and the number of completions. Tabulate sweeps the blocks once per threshold,
 * carrying only sums whose outcome is still open and counting settled ones at once through the
 * completions. PValue and ExactCount choose the count type from the size of the total. The
 * per-state tables are indexed by d * States + index and are only read after construction.
 */
#include "tailprob/CXKSampleTailProb.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>

#include "tailprob/CXBoundedTailProb.h"
#include "tailprob/CXHeldBytes.h"
#include "tailprob/CXTabulationMonitor.h"
#include "tailprob/CXWorkerPool.h"

namespace {
using U128 = unsigned __int128;

// Gcd(0, x) is x, so a stride started at 0 takes the first nonzero term, and it stays 0 when all
// terms are zero.
long long Gcd(long long a, long long b) {
    while (b != 0) {
        const long long r = a % b;
        a = b;
        b = r;
    }
    return a;
}

// Bytes of one entry of the per-state arrays of the passes.
constexpr long long kStateBytes = 7 * 8 + 16;
constexpr long long kMaxStates = 1LL << 40;
}  // namespace

// Both input arrays are read from element 1. The sizes are sorted ascending, which leaves the
// largest group last; its count is implied by the others and is not part of the state index, so
// the number of states is the smallest possible.
CXKSampleTailProb::CXKSampleTailProb(const int* sizes, int k, const int* blocks, int blockCount,
                                     CXTabulationMonitor* monitor)
    : Monitor(monitor),
      Stat([&]() {
          // The check sits in the initialiser because sizes is already read on the next line.
          if (k < 2) throw std::invalid_argument("fewer than two groups");
          std::vector<int> s(sizes + 1, sizes + 1 + k);
          std::sort(s.begin(), s.end());
          s.insert(s.begin(), 0);
          return CXCvMTestKSample(s.data(), k);
      }()),
      Groups(k),
      N(Stat.Total),
      K(0),
      States(1),
      Stride(0),
      MinU(0),
      MaxU(0),
      Kind(Exact128),
      TotalWord(0),
      TotalDouble(0.0),
      HeldBound(0) {
    // Below 2^63 the terms and partial sums can be kept as signed 64-bit integers in the tables.
    if (Stat.Bound >= (static_cast<U128>(1) << 63)) throw std::overflow_error("statistics beyond 63 bits");
    Sizes.assign(1, 0);
    for (int i = 1; i <= k; ++i) Sizes.push_back(Stat.Sizes[static_cast<std::size_t>(i)]);
    Blocks.assign(1, 0);
    // No block sizes means no ties: N blocks of one observation each.
    if (blocks == nullptr || blockCount == 0) {
        Blocks.resize(static_cast<std::size_t>(N) + 1, 1);
    } else {
        if (blockCount < 1 || blockCount > N) throw std::invalid_argument("block count outside 1..N");
        long long sum = 0;
        for (int v = 1; v <= blockCount; ++v) {
            if (blocks[v] < 1) throw std::invalid_argument("a block of no observations");
            sum += blocks[v];
            if (sum > N) throw std::invalid_argument("block sizes do not add up to N");
            Blocks.push_back(blocks[v]);
        }
        if (sum != N) throw std::invalid_argument("block sizes do not add up to N");
    }
    K = static_cast<int>(Blocks.size()) - 1;
    Cum.assign(static_cast<std::size_t>(K) + 1, 0);
    for (int d = 1; d <= K; ++d)
        Cum[static_cast<std::size_t>(d)] = Cum[static_cast<std::size_t>(d) - 1] + Blocks[static_cast<std::size_t>(d)];
    // Mixed-radix place values for groups 1 to k - 1. Sizes 2, 3, 4 give Radix 1 and 3 and 12
    // states; counts (1, 2) have index 1 + 2 * 3 = 7.
    Radix.assign(static_cast<std::size_t>(k), 0);
    for (int i = 1; i < k; ++i) {
        Radix[static_cast<std::size_t>(i)] = States;
        States *= Sizes[static_cast<std::size_t>(i)] + 1;
        if (States > kMaxStates) throw std::overflow_error("too many states");
    }
    const long long entries = (static_cast<long long>(K) + 1) * States;
    if (entries > kMaxStates) throw std::overflow_error("too many states");
    const int widest = *std::max_element(Blocks.begin() + 1, Blocks.end());
    // Rows 0 to widest of Pascal's triangle packed end to end, row n starting at n (n + 1) / 2; 24
    // bytes are a 128-bit word and a double for each entry.
    const long long pascal = (static_cast<long long>(widest) + 1) * (widest + 2) / 2;
    // If anything below throws, the destructor of this class does not run, so this local holder is
    // what returns the bytes to the monitor.
    CXHeldBytes held(Monitor);
    held.Reserve(entries * kStateBytes + pascal * 24);
    PascalWord.assign(static_cast<std::size_t>(pascal), 0);
    PascalDouble.assign(static_cast<std::size_t>(pascal), 0.0);
    for (long long n = 0; n <= widest; ++n) {
        const long long row = n * (n + 1) / 2;
        PascalWord[static_cast<std::size_t>(row)] = 1;
        PascalDouble[static_cast<std::size_t>(row)] = 1.0;
        PascalWord[static_cast<std::size_t>(row + n)] = 1;
        PascalDouble[static_cast<std::size_t>(row + n)] = 1.0;
        const long long above = (n - 1) * n / 2;
        for (long long r = 1; r < n; ++r) {
            // Entries beyond 128 bits wrap; only feasible splits, whose
            // weights are below the labelling total, are read as words.
            PascalWord[static_cast<std::size_t>(row + r)] =
                PascalWord[static_cast<std::size_t>(above + r - 1)] + PascalWord[static_cast<std::size_t>(above + r)];
            PascalDouble[static_cast<std::size_t>(row + r)] = PascalDouble[static_cast<std::size_t>(above + r - 1)] +
                                                              PascalDouble[static_cast<std::size_t>(above + r)];
        }
    }
    const std::size_t e = static_cast<std::size_t>(entries);
    // The zeros matter: the passes rely on them for the partial sums at the origin and for the
    // remaining sums at the final state.
    Term.assign(e, 0);
    MinPre.assign(e, 0);
    MaxPre.assign(e, 0);
    MinRest.assign(e, 0);
    MaxRest.assign(e, 0);
    Paths.assign(e, 0.0);
    CompDouble.assign(e, 0.0);
    CompWord.assign(e, 0);
    ForwardPass();
    BackwardPass();
    // From here the bytes belong to the object, and its destructor releases exactly HeldBound.
    HeldBound = held.Held();
    held.Keep();
}

CXKSampleTailProb::~CXKSampleTailProb() {
    if (Monitor != nullptr) Monitor->ReleaseBytes(HeldBound);
}

// Unpacks the counts of groups 1 to k - 1 and gives the last group what is left of the
// observations so far. For sizes 2, 3, 4 and index 7, 4 observations leave 1 for the last group,
// which is valid; 8 would leave 5, more than its size, so the result is false. c is overwritten
// either way.
bool CXKSampleTailProb::Decode(int d, long long index, long long* c) const {
    long long rest = Cum[static_cast<std::size_t>(d)];
    for (int i = 1; i < Groups; ++i) {
        const long long radix = Sizes[static_cast<std::size_t>(i)] + 1;
        c[i] = index % radix;
        index /= radix;
        rest -= c[i];
    }
    c[Groups] = rest;
    return rest >= 0 && rest <= Sizes[static_cast<std::size_t>(Groups)];
}

// Calls f(offset, weight word, weight double) for every split x of b
// observations with 0 <= x_i <= limit[i], offset = sum_{i<k} x_i Radix[i]
// and weight b! / prod x_i!, in a fixed order.
template <class F>
void CXKSampleTailProb::ForEachSplit(int b, const long long* limit, F& f) const {
    Split(1, b, 0, 1, 1.0, limit, f);
}

// Chooses x for group i and recurses on the rest, building the multinomial weight as a product of
// binomials: 3 observations split (1, 1, 1) weigh C(3,1) * C(2,1) = 6. The last group must take
// the whole remainder, so a branch that exceeds its limit ends without calling f.
template <class F>
void CXKSampleTailProb::Split(int i, int rem, long long offset, U128 w, double wd, const long long* limit, F& f) const {
    if (i == Groups) {
        if (rem <= limit[i]) f(offset, w, wd);
        return;
    }
    const long long row = static_cast<long long>(rem) * (rem + 1) / 2;
    const int hi = static_cast<int>(std::min<long long>(rem, limit[i]));
    for (int x = 0; x <= hi; ++x)
        Split(i + 1, rem - x, offset + x * Radix[static_cast<std::size_t>(i)],
              w * PascalWord[static_cast<std::size_t>(row + x)], wd * PascalDouble[static_cast<std::size_t>(row + x)],
              limit, f);
}

// Terms, the least and greatest partial sums and the state paths into every
// state, from the origin on.
void CXKSampleTailProb::ForwardPass() {
    std::vector<long long> c(static_cast<std::size_t>(Groups) + 1, 0);
    // One empty path leads to the origin; its least and greatest sums are already 0.
    Paths[0] = 1.0;
    long long stride = 0;
    for (int d = 1; d <= K; ++d) {
        const long long base = static_cast<long long>(d) * States, before = base - States;
        for (long long index = 0; index < States; ++index) {
            if (!Decode(d, index, c.data())) continue;
            const long long at = base + index;
            const long long term = static_cast<long long>(
                Stat.Term(c.data(), Cum[static_cast<std::size_t>(d)], Blocks[static_cast<std::size_t>(d)]));
            Term[static_cast<std::size_t>(at)] = term;
            stride = Gcd(stride, term);
            long long lo = LLONG_MAX, hi = LLONG_MIN;
            double paths = 0.0;
            // Since no x exceeds the state's own count, subtracting the offset never borrows
            // between digits and lands on a valid predecessor. Paths are added without weights,
            // because they bound the number of distinct sums, not of labellings.
            auto from = [&](long long offset, U128, double) {
                const std::size_t p = static_cast<std::size_t>(before + index - offset);
                lo = std::min(lo, MinPre[p]);
                hi = std::max(hi, MaxPre[p]);
                paths += Paths[p];
            };
            // A valid state holds at least as many observations as its last block, so at least one
            // split exists and lo and hi are set before the term is added.
            ForEachSplit(Blocks[static_cast<std::size_t>(d)], c.data(), from);
            MinPre[static_cast<std::size_t>(at)] = lo + term;
            MaxPre[static_cast<std::size_t>(at)] = hi + term;
            Paths[static_cast<std::size_t>(at)] = paths;
        }
    }
    Stride = stride;
}

// The least and greatest sums after every state and the labellings that
// complete it, from the end back; the totals.
void CXKSampleTailProb::BackwardPass() {
    std::vector<long long> c(static_cast<std::size_t>(Groups) + 1, 0), room(c);
    bool wrapped = false;
    const long long last = static_cast<long long>(K) * States;
    // Index of the state with every group used up, the one valid state at the last block end. It
    // has one completion, the empty one.
    long long end = 0;
    for (int i = 1; i < Groups; ++i) end += Sizes[static_cast<std::size_t>(i)] * Radix[static_cast<std::size_t>(i)];
    CompWord[static_cast<std::size_t>(last + end)] = 1;
    CompDouble[static_cast<std::size_t>(last + end)] = 1.0;
    // Descending order, since each state reads the finished row after it.
    for (int d = K - 1; d >= 0; --d) {
        const long long base = static_cast<long long>(d) * States, after = base + States;
        for (long long index = 0; index < States; ++index) {
            if (!Decode(d, index, c.data())) continue;
            for (int i = 1; i <= Groups; ++i)
                room[static_cast<std::size_t>(i)] = Sizes[static_cast<std::size_t>(i)] - c[static_cast<std::size_t>(i)];
            long long lo = LLONG_MAX, hi = LLONG_MIN;
            U128 word = 0;
            double comp = 0.0;
            auto to = [&](long long offset, U128 w, double wd) {
                const std::size_t s = static_cast<std::size_t>(after + index + offset);
                // The successor's term is added here, so MinRest and MaxRest leave out the state's
                // own term, which MinPre and MaxPre already include.
                lo = std::min(lo, Term[s] + MinRest[s]);
                hi = std::max(hi, Term[s] + MaxRest[s]);
                U128 part;
                // Either overflow only sets the flag; the doubles are gathered alongside so that a
                // usable count remains.
                if (__builtin_mul_overflow(w, CompWord[s], &part) || __builtin_add_overflow(word, part, &word))
                    wrapped = true;
                comp += wd * CompDouble[s];
            };
            ForEachSplit(Blocks[static_cast<std::size_t>(d) + 1], room.data(), to);
            const std::size_t at = static_cast<std::size_t>(base + index);
            MinRest[at] = lo;
            MaxRest[at] = hi;
            CompWord[at] = word;
            CompDouble[at] = comp;
        }
    }
    // The origin's range of remaining sums is the range of the whole statistic.
    MinU = MinRest[0];
    MaxU = MaxRest[0];
    TotalDouble = CompDouble[0];
    if (!std::isfinite(TotalDouble)) throw std::overflow_error("labellings beyond the double range");
    // A wrapped word anywhere may have spoilt the total: counts are doubles.
    Kind = wrapped ? Rounded : CompWord[0] >> 64 == 0 ? Exact64 : Exact128;
    TotalWord = wrapped ? 0 : CompWord[0];
}

// Entries kept at a state for threshold t: the multiples of Stride in the
// open range of its partial sums, and no more than the state paths into it.
long long CXKSampleTailProb::NodeBound(int d, long long index, long long t) const {
    const std::size_t at = static_cast<std::size_t>(static_cast<long long>(d) * States + index);
    // A sum s is open when s + MaxRest reaches t but s + MinRest does not, hence these two ends,
    // cut to the sums that can occur here.
    const long long lo = std::max(MinPre[at], t - MaxRest[at]);
    const long long hi = std::min(MaxPre[at], t - MinRest[at] - 1);
    if (lo > hi) return 0;
    long long values = 1;
    // Multiples of Stride in [lo, hi]: stride 4 over 5 to 17 gives 17 / 4 - 8 / 4 + 1 = 3, namely
    // 8, 12 and 16. With stride 0 all terms are zero and one value remains.
    if (Stride > 0) values = hi / Stride - (lo + Stride - 1) / Stride + 1;
    if (values <= 0) return 0;
    // Compared as doubles first, so a path count too large for an integer is never converted.
    const double paths = Paths[at];
    return paths < static_cast<double>(values) ? static_cast<long long>(paths) : values;
}

// Bytes of the lists of block end d (and the widest list in *widest).
long long CXKSampleTailProb::ListBytes(int d, long long t, long long nodeBytes, long long* widest) const {
    std::vector<long long> c(static_cast<std::size_t>(Groups) + 1, 0);
    long long nodes = 0, most = 0;
    for (long long index = 0; index < States; ++index) {
        if (!Decode(d, index, c.data())) continue;
        const long long n = NodeBound(d, index, t);
        // Saturates far beyond any budget rather than overflowing.
        nodes = std::min(nodes + n, 1LL << 56);
        most = std::max(most, n);
    }
    if (widest != nullptr) *widest = std::min(most, 1LL << 56);
    return nodes * nodeBytes;
}

// Follows the reservations of Tabulate: the lists of two neighbouring block ends, three scratch
// lists per thread at the widest state, and the fixed per-state arrays. A change to what Tabulate
// reserves must be made here too.
long long CXKSampleTailProb::PlannedBytes(long long t, int threads) const {
    // Such thresholds are answered without tabulating, so they need nothing.
    if (t <= MinU || t > MaxU) return 0;
    const long long nodeBytes = Kind == Exact128 ? static_cast<long long>(sizeof(CXNode<U128>))
                                                 : static_cast<long long>(sizeof(CXNode<double>));
    const long long countBytes = Kind == Exact128 ? 16 : 8;  // a 64-bit word as a double
    threads = std::max(threads, 1);
    long long widest = 0;
    long long previous = ListBytes(0, t, nodeBytes, &widest), peak = 0;
    for (int d = 1; d <= K; ++d) {
        const long long current = ListBytes(d, t, nodeBytes, &widest);
        peak = std::max(peak, previous + current + threads * 3 * widest * nodeBytes);
        previous = current;
    }
    return peak + States * (2 * static_cast<long long>(sizeof(std::vector<CXNode<double>>)) + countBytes);
}

namespace {
// The weight of a split as a count of either kind.
inline U128 Weight(U128 w, double, U128*) { return w; }
// The pointer argument only selects the overload. Narrowing loses nothing here, as 64-bit counts
// are used only when the labelling total fits 64 bits.
inline std::uint64_t Weight(U128 w, double, std::uint64_t*) { return static_cast<std::uint64_t>(w); }
inline double Weight(U128, double wd, double*) { return wd; }
}  // namespace

// One block end's gathering, a part of the states at a time.
template <class Count>
class CXKSampleTailProb::CXForward {
public:
    using Node = CXNode<Count>;
    const CXKSampleTailProb& P;
    long long T;
    int D;
    // Workers share Prev read-only, and each writes Cur and Sure only at its own states, so no
    // lock is needed.
    const std::vector<std::vector<Node>>& Prev;
    std::vector<std::vector<Node>>& Cur;
    std::vector<Count>& Sure;

    // The open list and the sure count of state `index` at block end D:
    // every predecessor's open entries shifted by the state's term and
    // weighted by the split, each dropped, folded or merged.
    void State(long long index, const long long* c, std::vector<Node>& acc, std::vector<Node>& kept,
               std::vector<Node>& merged) const {
        const std::size_t at = static_cast<std::size_t>(static_cast<long long>(D) * P.States + index);
        const long long term = P.Term[at], least = P.MinRest[at], most = P.MaxRest[at];
        const Count completions = CompletionsOf(at);
        // The open entries are at most the plan's bound and at most all the
        // predecessors' entries together.
        long long entries = 0;
        auto count = [&](long long offset, U128, double) {
            entries += static_cast<long long>(Prev[static_cast<std::size_t>(index - offset)].size());
        };
        P.ForEachSplit(P.Blocks[static_cast<std::size_t>(D)], c, count);
        // Only a capacity to reserve; the smaller of the two bounds avoids claiming memory for
        // entries that cannot occur.
        const std::size_t room = static_cast<std::size_t>(std::min(entries, P.NodeBound(D, index, T)));
        acc.clear();
        acc.reserve(room);
        kept.reserve(room);
        merged.reserve(room);
        Count sure = 0;
        auto from = [&](long long offset, U128 w, double wd) {
            const std::vector<Node>& list = Prev[static_cast<std::size_t>(index - offset)];
            if (list.empty()) return;
            // A state may gather millions of entries: a look at the stop
            // requests for each predecessor.
            if (P.Monitor != nullptr) P.Monitor->Poll();
            const Count weight = Weight(w, wd, static_cast<Count*>(nullptr));
            kept.clear();
            for (const Node& node : list) {
                // Every entry of the list moves by the same term, so kept stays in ascending
                // order, as the merge below requires.
                const long long s = node.Value + term;
                const Count n = node.N * weight;
                // With T = 50, least = 10 and most = 30, s = 40 is sure and counts with all its
                // completions, s = 25 stays open, and s = 15 is dropped because it ends at 45 at
                // best.
                if (s + least >= T)
                    sure += n * completions;
                else if (s + most >= T)
                    kept.push_back(Node{s, n});
            }
            merged.clear();
            // Equal values become one entry: (5:2, 9:1) with (5:3, 7:1) gives 5:5, 7:1, 9:1, so
            // values stay strictly ascending. The braced initialiser evaluates left to right, so
            // acc[a].Value is read before a moves on.
            std::size_t a = 0, b = 0;
            while (a < acc.size() || b < kept.size()) {
                if (b == kept.size() || (a < acc.size() && acc[a].Value < kept[b].Value))
                    merged.push_back(acc[a++]);
                else if (a == acc.size() || kept[b].Value < acc[a].Value)
                    merged.push_back(kept[b++]);
                else
                    merged.push_back(Node{acc[a].Value, acc[a++].N + kept[b++].N});
            }
            acc.swap(merged);
        };
        P.ForEachSplit(P.Blocks[static_cast<std::size_t>(D)], c, from);
        // Copied, not moved, so acc keeps its capacity for the worker's next state and its spare
        // room does not end up in the stored list.
        Cur[static_cast<std::size_t>(index)].assign(acc.begin(), acc.end());
        Sure[static_cast<std::size_t>(index)] = sure;
    }

    // Specialised for each count type below; the specialisations must come before any use that
    // would instantiate them.
    Count CompletionsOf(std::size_t at) const;
};

template <>
U128 CXKSampleTailProb::CXForward<U128>::CompletionsOf(std::size_t at) const {
    return P.CompWord[at];
}
template <>
std::uint64_t CXKSampleTailProb::CXForward<std::uint64_t>::CompletionsOf(std::size_t at) const {
    return static_cast<std::uint64_t>(P.CompWord[at]);
}
// Reads the table of doubles, since the words may have wrapped when this count type is in use.
template <>
double CXKSampleTailProb::CXForward<double>::CompletionsOf(std::size_t at) const {
    return P.CompDouble[at];
}

template <class Count>
Count CXKSampleTailProb::Tabulate(long long t) {
    using Node = CXNode<Count>;
    const long long nodeBytes = static_cast<long long>(sizeof(Node));
    CXWorkerPool pool(Monitor != nullptr ? Monitor->ThreadCount() : 1);
    ThreadsUsed = pool.Capacity();
    // Declared ahead of the vectors, so on any exit the vectors are freed before their bytes are
    // given back.
    CXHeldBytes fixed(Monitor), lists(Monitor);
    fixed.Reserve(States *
                  (2 * static_cast<long long>(sizeof(std::vector<Node>)) + static_cast<long long>(sizeof(Count))));
    lists.Reserve(nodeBytes);
    std::vector<std::vector<Node>> prev(static_cast<std::size_t>(States)), cur(prev);
    std::vector<Count> sure(static_cast<std::size_t>(States), Count(0));
    prev[0].push_back(Node{0, Count(1)});
    long long prevNodes = 1;
    NodesStored = 1;
    PeakNodes = 1;
    Count total = 0;
    // After the last block nothing remains to be added, so every entry is either sure or dropped
    // and total is complete.
    for (int d = 1; d <= K; ++d) {
        long long widest = 0;
        const long long planned = ListBytes(d, t, nodeBytes, &widest);
        const long long scratch = static_cast<long long>(pool.Capacity()) * 3 * widest * nodeBytes;
        // Reserved at the planned upper bound before the workers allocate; a refusal leaves here
        // as an exception, before this block end is started.
        lists.Reserve(planned + scratch);
        const CXForward<Count> forward{*this, t, d, prev, cur, sure};
        // About four parts per thread, so that states with long lists do not leave the other
        // threads idle.
        const int parts =
            pool.Capacity() == 1 ? 1 : static_cast<int>(std::min<long long>(States, 4LL * pool.Capacity()));
        auto job = [&](int part) {
            std::vector<long long> c(static_cast<std::size_t>(Groups) + 1, 0);
            std::vector<Node> acc, kept, merged;
            // Consecutive parts meet without gaps: 10 states in 4 parts split at 0, 2, 5, 7 and
            // 10.
            const long long first = States * part / parts, end = States * (part + 1) / parts;
            for (long long index = first; index < end; ++index) {
                if ((index - first) % 64 == 0 && Monitor != nullptr) Monitor->Poll();
                if (Decode(d, index, c.data())) forward.State(index, c.data(), acc, kept, merged);
            }
        };
        pool.Run(parts, job);
        long long nodes = 0;
        // Adding in index order on one thread keeps rounded totals independent of the threads. The
        // reset is needed because a state valid here may be invalid at the next block end, where
        // nothing would overwrite its old count.
        for (long long index = 0; index < States; ++index) {
            nodes += static_cast<long long>(cur[static_cast<std::size_t>(index)].size());
            total += sure[static_cast<std::size_t>(index)];
            sure[static_cast<std::size_t>(index)] = Count(0);
        }
        // The workers' scratch is gone by now, so only the bytes of the entries really stored stay
        // reserved.
        lists.Release(planned + scratch - nodes * nodeBytes);
        // Swapping with an empty vector gives the memory back, which clear() would not. It also
        // leaves empty lists for states that are skipped when these vectors become cur.
        for (std::vector<Node>& list : prev) std::vector<Node>().swap(list);
        lists.Release(prevNodes * nodeBytes);
        NodesStored += nodes;
        PeakNodes = std::max(PeakNodes, prevNodes + nodes);
        prevNodes = nodes;
        prev.swap(cur);
        if (Monitor != nullptr) Monitor->Progress(d, K);
    }
    return total;
}

double CXKSampleTailProb::PValue(long long t) {
    if (t <= MinU) return 1.0;
    if (t > MaxU) return 0.0;
    // Both exact kinds divide whole-number counts, so rounding enters only in the ratio.
    if (Kind == Exact64) return CXBoundedTailProb::Ratio(Tabulate<std::uint64_t>(t), TotalWord);
    if (Kind == Exact128) return CXBoundedTailProb::Ratio(Tabulate<U128>(t), TotalWord);
    // Rounded sums can stray slightly outside the range of a probability, hence the clamp.
    const double p = Tabulate<double>(t) / TotalDouble;
    return std::min(1.0, std::max(0.0, p));
}

U128 CXKSampleTailProb::ExactCount(long long t) {
    // Checked ahead of the shortcuts, because TotalWord is 0 for rounded counts and would be
    // returned as if it were the total.
    if (Kind == Rounded) throw std::logic_error("counts beyond 128 bits");
    if (t <= MinU) return TotalWord;
    if (t > MaxU) return 0;
    return Kind == Exact64 ? Tabulate<std::uint64_t>(t) : Tabulate<U128>(t);
}
