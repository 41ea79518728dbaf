// Frequency functions: construction, copy, shift, scale, the merge, MergeTo,
// ReSetNodes, the search and the sums; the merge against a map from value to
// summed frequency on random inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <iterator>
#include <map>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include "NodeLists.h"
#include "freqfunct/CXFreqFunct.h"

namespace {

using CXNode = CXFreqFunct::CXNode;

using nodelists::Make;
using nodelists::NodeList;
using nodelists::Nodes;
using nodelists::RandomNodes;

// Three nodes with strictly ascending values and frequencies adding up to 10. Tests build
// functions from this list and later compare against it, so its figures are baked into expected
// results such as the sums and the index cases below.
const NodeList kF = {{1, 2}, {4, 3}, {9, 5}};

// A new node has value 0 and frequency 1, not frequency 0, so a function built from a count alone
// already carries weight.
TEST(FreqFunct, Construction) {
    CXFreqFunct one;
    EXPECT_EQ(one.Count, 1);
    EXPECT_EQ(Nodes(one), (NodeList{{0, 1.0}}));
    CXFreqFunct three(3);
    EXPECT_EQ(Nodes(three), (NodeList{{0, 1.0}, {0, 1.0}, {0, 1.0}}));
    CXFreqFunct none(0);
    EXPECT_EQ(none.Count, 0);
    // A negative count gives a function without nodes, as 0 does.
    CXFreqFunct negative(-4);
    EXPECT_EQ(negative.Count, 0);
    // A function without nodes must still work as the target of a merge and end up with exactly
    // the argument's nodes.
    negative += Make({{1, 5}, {7, 1}});
    EXPECT_EQ(Nodes(negative), (NodeList{{1, 5}, {7, 1}}));
    const CXFreqFunct::CXNode node;
    EXPECT_EQ(node.GetValue(), 0);
    EXPECT_EQ(node.GetFreq(), 1.0);
    EXPECT_TRUE(CXFreqFunct::CXNode(1, 9.0) < CXFreqFunct::CXNode(2, 1.0));
    EXPECT_FALSE(CXFreqFunct::CXNode(2, 1.0) < CXFreqFunct::CXNode(2, 9.0));  // Freq takes no part
}

// Changing a copy must not reach its source, whether the copy came from the constructor or from
// assignment.
TEST(FreqFunct, CopiesAreDeep) {
    const CXFreqFunct f = Make(kF);
    CXFreqFunct copy(f);
    EXPECT_NE(copy.Nodes, f.Nodes);
    copy += 100;
    // Indexing starts at 1, so this is the node that began at value 4 and now stands at 104 after
    // the shift.
    copy[2].Freq = 42;
    EXPECT_EQ(Nodes(f), kF);
    EXPECT_EQ(Nodes(copy), (NodeList{{101, 2}, {104, 42}, {109, 5}}));

    // The three targets cover an equal count, a smaller count that needs a larger array, and a
    // source without nodes.
    CXFreqFunct same(3), other(1), empty(0);
    CXNode* reused = same.Nodes;
    EXPECT_EQ(&(same = f), &same);
    EXPECT_EQ(same.Nodes, reused);  // equal counts reuse the array
    EXPECT_EQ(Nodes(same), kF);
    other = f;
    EXPECT_EQ(Nodes(other), kF);
    other = empty;
    EXPECT_EQ(other.Count, 0);
    // Assigning nodes again after the count dropped to 0 checks that the emptied function can grow
    // back.
    other = f;
    EXPECT_EQ(Nodes(other), kF);
    CXFreqFunct& self = other;
    // Source and target are the same object here, so an assignment that cleared the target before
    // reading the source would lose the nodes.
    other = self;
    EXPECT_EQ(Nodes(other), kF);
    EXPECT_EQ(Nodes(f), kF);
}

TEST(FreqFunct, ShiftAndScale) {
    CXFreqFunct f = Make({{1, 2}, {4, 3}});
    EXPECT_EQ(&(f += 5LL), &f);
    EXPECT_EQ(Nodes(f), (NodeList{{6, 2}, {9, 3}}));
    // Scaling multiplies the frequencies only; the values 6 and 9 stay where the shift left them.
    EXPECT_EQ(&(f *= 2LL), &f);
    EXPECT_EQ(Nodes(f), (NodeList{{6, 4}, {9, 6}}));
    f += -10LL;
    EXPECT_EQ(Nodes(f), (NodeList{{-4, 4}, {-1, 6}}));
    // The factor is converted to the nearest double once.
    CXFreqFunct g;
    // 2^53 + 1 lies halfway between two doubles and rounds to the even one, 2^53. The node's
    // frequency is 1, so the product shows the converted factor itself.
    g *= (1LL << 53) + 1;
    EXPECT_EQ(g[1].Freq, 0x1p53);
    // Nothing happens without nodes.
    CXFreqFunct empty(0);
    empty += 3LL;
    empty *= 3LL;
    EXPECT_EQ(empty.Count, 0);
}

TEST(FreqFunct, MergeExamples) {
    const NodeList a = {{1, 2}, {4, 3}}, b = {{1, 5}, {7, 1}};
    // Value 1 occurs in both lists, so its frequencies add up to 2 + 5 = 7; 4 and 7 occur in one
    // list each and keep theirs.
    const NodeList ab = {{1, 7}, {4, 3}, {7, 1}};
    CXFreqFunct f = Make(a);
    const CXFreqFunct g = Make(b);
    EXPECT_EQ(&(f += g), &f);
    EXPECT_EQ(Nodes(f), ab);
    EXPECT_EQ(f.Count, 3);
    EXPECT_EQ(Nodes(g), b);
    CXFreqFunct h = Make(b);
    h += Make(a);
    EXPECT_EQ(Nodes(h), ab);

    CXFreqFunct self = Make(kF);
    // The argument is the function being changed. Each value meets itself, so the count stays 3
    // and every frequency doubles.
    self += self;
    EXPECT_EQ(Nodes(self), (NodeList{{1, 4}, {4, 6}, {9, 10}}));

    CXFreqFunct empty(0);
    empty += g;
    EXPECT_EQ(Nodes(empty), b);
    CXFreqFunct into = Make(b);
    into += CXFreqFunct(0);
    EXPECT_EQ(Nodes(into), b);
}

TEST(FreqFunct, MergeToCollapsesAdjacentRunsOnly) {
    const CXFreqFunct runs = Make({{2, 1}, {2, 1}, {3, 4}, {3, 1}, {5, 2}});
    // Seven nodes are more than the result needs, so the target must shrink to 3 and keep none of
    // its old nodes.
    CXFreqFunct target(7);
    runs.MergeTo(target);
    EXPECT_EQ(Nodes(target), (NodeList{{2, 2}, {3, 5}, {5, 2}}));
    EXPECT_EQ(target.Count, 3);
    EXPECT_EQ(runs.Count, 5);

    // The two nodes of value 2 are separated by a 3, so they stay apart: MergeTo neither sorts nor
    // looks beyond neighbouring nodes.
    const CXFreqFunct apart = Make({{2, 1}, {3, 1}, {2, 1}});
    apart.MergeTo(target);
    EXPECT_EQ(Nodes(target), (NodeList{{2, 1}, {3, 1}, {2, 1}}));

    // Into itself: the collapse happens in place.
    CXFreqFunct inPlace = Make({{4, 1}, {4, 2}, {4, 3}, {6, 1}});
    // Reading and writing share one array: the run of 4s becomes a single node of frequency 1 + 2
    // + 3 = 6, and the 6 moves up behind it.
    inPlace.MergeTo(inPlace);
    EXPECT_EQ(Nodes(inPlace), (NodeList{{4, 6}, {6, 1}}));

    // A target of the right count keeps its array.
    CXFreqFunct sized(3);
    // The five nodes of runs collapse to three, which is the count this target already has.
    CXNode* array = sized.Nodes;
    runs.MergeTo(sized);
    EXPECT_EQ(sized.Nodes, array);
    EXPECT_EQ(Nodes(sized), (NodeList{{2, 2}, {3, 5}, {5, 2}}));

    // A source without nodes leaves the target without nodes.
    CXFreqFunct filled = Make(kF);
    CXFreqFunct(0).MergeTo(filled);
    EXPECT_EQ(filled.Count, 0);
    CXFreqFunct negative(-1);
    negative.MergeTo(negative);
    EXPECT_EQ(negative.Count, 0);
}

TEST(FreqFunct, ReSetNodes) {
    CXFreqFunct f = Make(kF);
    CXNode* array = f.Nodes;
    // Asking for the present count is a no-op: the old values and frequencies survive, so this
    // call cannot be used to clear a function. Only a different count gives fresh nodes.
    f.ReSetNodes(3);
    EXPECT_EQ(f.Nodes, array);
    EXPECT_EQ(Nodes(f), kF);
    f.ReSetNodes(2);
    EXPECT_EQ(Nodes(f), (NodeList{{0, 1.0}, {0, 1.0}}));
    f.ReSetNodes(0);
    EXPECT_EQ(f.Count, 0);
    EXPECT_EQ(f[1].Value, 0);  // one node remains allocated
    f.ReSetNodes(-3);
    // The count is stored as given, unlike in the constructor, which turns a negative count into
    // 0. Code that reads Count must therefore cope with values below 0.
    EXPECT_EQ(f.Count, -3);
    f += 1LL;  // nothing happens at a count of 0 or less
    f *= 2LL;
    EXPECT_EQ(f[1].Freq, 1.0);
    const CXFreqFunct copy(f);  // a copy of a negative count has no nodes
    EXPECT_EQ(copy.Count, 0);
    CXFreqFunct assigned = Make(kF);
    assigned = f;
    EXPECT_EQ(assigned.Count, 0);
    f.ReSetNodes(4);
    EXPECT_EQ(Nodes(f), (NodeList{{0, 1.0}, {0, 1.0}, {0, 1.0}, {0, 1.0}}));
}

// The first index in lo..hi whose value reaches v, by a plain scan.
int ScanFirst(const NodeList& nodes, long long v, int lo, int hi) {
    for (int i = lo; i <= hi; ++i)
        if (nodes[i - 1].first >= v) return i;
    // One past the window means that no value in it reaches v.
    return hi + 1;
}

TEST(FreqFunct, MinIndexNotLessThanExamples) {
    const CXFreqFunct f = Make(kF);
    // Bounds on, between and outside the values 1, 4 and 9. For example 5 lies between 4 and 9 and
    // gives index 3, while 10 exceeds all values and gives 4, which is Count + 1.
    const std::pair<long long, int> cases[] = {
        {LLONG_MIN, 1}, {-5, 1}, {0, 1}, {1, 1},  {2, 2},    {3, 2},         {4, 2},
        {5, 3},         {8, 3},  {9, 3}, {10, 4}, {1000, 4}, {LLONG_MAX, 4},
    };
    for (auto [v, i] : cases) EXPECT_EQ(f.MinIndexNotLessThan(v), i) << "bound " << v;
    const CXFreqFunct single = Make({{7, 3}});
    for (long long v : {LLONG_MIN, -7LL, 6LL, 7LL}) EXPECT_EQ(single.MinIndexNotLessThan(v), 1) << v;
    for (long long v : {8LL, 100LL, LLONG_MAX}) EXPECT_EQ(single.MinIndexNotLessThan(v), 2) << v;
}

// Every window lo..hi of random functions, every bound at and around each value.
TEST(FreqFunct, MinIndexNotLessThanAgainstScan) {
    std::mt19937_64 rng(17);
    for (int trial = 0; trial < 200; ++trial) {
        const NodeList nodes = RandomNodes(rng, 24, -50, 120, 3);
        const CXFreqFunct f = Make(nodes);
        const int c = f.Count;
        // Only windows with at least one node are tried, since hi starts at lo.
        for (int lo = 1; lo <= c; ++lo)
            for (int hi = lo; hi <= c; ++hi)
                for (const auto& node : nodes)
                    for (long long v = node.first - 1; v <= node.first + 1; ++v)
                        ASSERT_EQ(f.MinIndexNotLessThan(v, lo, hi), ScanFirst(nodes, v, lo, hi))
                            << "bound " << v << " window " << lo << ".." << hi;
    }
}

TEST(FreqFunct, Sums) {
    const CXFreqFunct f = Make(kF);
    // A range whose end lies before its start is empty and sums to 0.
    EXPECT_EQ(f.SumFreqs(3, 2), 0.0);
    EXPECT_EQ(f.SumFreqs(1, 3), 10.0);
    EXPECT_EQ(f.SumFreqs(2, 3), 8.0);
    EXPECT_EQ(f.SumFreqs(2, 2), 3.0);

    struct Case {
        bool Cumus;
        int Arg;
        std::vector<double> Freqs;
    };
    // Worked from frequencies 2, 3, 5: ToCumus(2) accumulates nodes 1 and 2 into 2, 5 and leaves
    // the 5 of node 3; ToTails(2) sums from the end down to node 2, giving 3 + 5 = 8, and leaves
    // the 2 of node 1.
    const Case cases[] = {
        {true, 0, {2, 5, 10}},  {true, 3, {2, 5, 10}},  {true, 2, {2, 5, 5}},
        {true, 1, {2, 3, 5}},   {true, -2, {2, 3, 5}},  {true, 7, {2, 5, 10}},  // above Count: up to Count
        {false, 1, {10, 8, 5}}, {false, 2, {2, 8, 5}},  {false, 3, {2, 3, 5}},
        {false, 9, {2, 3, 5}},  {false, 0, {10, 8, 5}}, {false, -4, {10, 8, 5}},  // below 1: from node 1
    };
    for (const Case& c : cases) {
        // Both calls overwrite the frequencies in place, so each case needs a fresh function.
        CXFreqFunct g = Make(kF);
        if (c.Cumus)
            g.ToCumus(c.Arg);
        else
            g.ToTails(c.Arg);
        std::vector<double> freqs;
        for (int k = 1; k <= g.Count; ++k) freqs.push_back(g[k].Freq);
        EXPECT_EQ(freqs, c.Freqs) << (c.Cumus ? "ToCumus(" : "ToTails(") << c.Arg << ")";
        // The values must stay untouched while the frequencies are summed.
        EXPECT_EQ(g[1].Value, 1);
        EXPECT_EQ(g[3].Value, 9);
    }
    CXFreqFunct g = Make(kF);
    g.ToCumus();  // the default argument is 0, all nodes
    EXPECT_EQ(g[3].Freq, 10.0);
}

// The merge of f and g as a map from value to summed frequency.
std::map<long long, double> MapMerge(const NodeList& f, const NodeList& g) {
    std::map<long long, double> m;
    // A missing key starts at 0, so values shared by both lists add up, and the map keeps them
    // ascending and distinct as the merge result must be.
    for (const auto& [v, c] : f) m[v] += c;
    for (const auto& [v, c] : g) m[v] += c;
    return m;
}

NodeList FromMap(const std::map<long long, double>& m, long long shift = 0) {
    NodeList out;
    for (const auto& [v, c] : m) out.push_back({v + shift, c});
    return out;
}

TEST(FreqFunct, MergeAgainstMapOnRandomInputs) {
    std::mt19937_64 rng(123);
    for (int trial = 0; trial < 500; ++trial) {
        // Narrow ranges give many shared values, wide ones few.
        const long long span = trial % 3 == 0 ? 30 : (trial % 3 == 1 ? 300 : 1LL << 40);
        const NodeList a = RandomNodes(rng, 40, -10, span, 1000);
        const NodeList b = RandomNodes(rng, 40, trial % 2 ? -10 : 5, span, 1000);
        const NodeList expected = FromMap(MapMerge(a, b));
        // Swapping the roles of the two lists must not change the result.
        for (int order = 0; order < 2; ++order) {
            const NodeList& first = order ? b : a;
            const NodeList& second = order ? a : b;
            CXFreqFunct f = Make(first);
            const CXFreqFunct g = Make(second);
            // The count is checked before the merge, because f itself changes afterwards.
            EXPECT_EQ(f.MergedCount(g), static_cast<long long>(expected.size()));
            f += g;
            ASSERT_EQ(Nodes(f), expected) << "trial " << trial << " order " << order;
            EXPECT_EQ(f.Count, static_cast<int>(expected.size()));
            EXPECT_EQ(Nodes(g), second);
        }
    }
}

TEST(FreqFunct, MergeShiftIsMergeThenShift) {
    std::mt19937_64 rng(321);
    std::uniform_int_distribution<long long> shift(-1000000, 1000000);
    for (int trial = 0; trial < 300; ++trial) {
        const NodeList a = RandomNodes(rng, 30, 0, 60, 50);
        const NodeList b = RandomNodes(rng, 30, 0, 60, 50);
        // The first trial fixes the shift at 0, where MergeShift must equal a plain merge.
        const long long d = trial == 0 ? 0 : shift(rng);
        CXFreqFunct f = Make(a);
        const CXFreqFunct g = Make(b);
        // MergeShift takes the size of the result from its caller, so it has to be computed while
        // f is still unmerged.
        const long long count = f.MergedCount(g);
        EXPECT_EQ(&f.MergeShift(g, static_cast<int>(count), d), &f);
        EXPECT_EQ(Nodes(f), FromMap(MapMerge(a, b), d)) << "trial " << trial;
        CXFreqFunct two = Make(a);
        two += g;
        two += d;
        EXPECT_EQ(Nodes(f), Nodes(two));
    }
    // A count that is not the merged count is refused, and the function kept.
    CXFreqFunct f = Make(kF);
    // Value 2 is not among 1, 4 and 9, so the merged count is 4; 3 and 5 miss it by one on either
    // side.
    const CXFreqFunct g = Make({{2, 1}});
    EXPECT_THROW(f.MergeShift(g, 3, 0), std::logic_error);
    EXPECT_THROW(f.MergeShift(g, 5, 0), std::logic_error);
    EXPECT_EQ(Nodes(f), kF);
    f.MergeShift(g, 4, 0);
    EXPECT_EQ(Nodes(f), (NodeList{{1, 2}, {2, 1}, {4, 3}, {9, 5}}));
}

// Merging runs of equal values within one argument (outside the invariant)
// collapses exactly the adjacent ones, as MergeTo does on the stable merge.
TEST(FreqFunct, MergeMatchesMergeToOfTheStableMerge) {
    std::mt19937_64 rng(77);
    // Only seven distinct values are possible, so any list longer than seven must contain repeats.
    std::uniform_int_distribution<int> count(0, 12), value(0, 6), freq(1, 9);
    for (int trial = 0; trial < 300; ++trial) {
        auto sortedWithRepeats = [&]() {
            NodeList n;
            const int c = count(rng);
            for (int k = 0; k < c; ++k) n.push_back({value(rng), static_cast<double>(freq(rng))});
            std::stable_sort(n.begin(), n.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
            return n;
        };
        const NodeList a = sortedWithRepeats(), b = sortedWithRepeats();
        if (a.empty() && b.empty()) continue;
        NodeList stable;
        // Equal values from both lists end up next to each other, those of a first. For example
        // {2, 1}, {2, 3} merged with {2, 4} gives three neighbouring nodes, which MergeTo
        // collapses to {2, 8}.
        std::merge(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(stable),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
        CXFreqFunct expected(0);
        Make(stable).MergeTo(expected);
        CXFreqFunct f = Make(a);
        f += Make(b);
        EXPECT_EQ(Nodes(f), Nodes(expected)) << "trial " << trial;
    }
}

}  // namespace
