// The weighted merge of the block tabulation against the public operations
// it stands for: copy, scale (operator*=), merge (operator+=) and shift.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "NodeLists.h"
#include "freqfunct/CXFreqFunct.h"
#include "tailprob/CXBudgetExceeded.h"
#include "tailprob/CXTabulationMonitor.h"
#include "tailprob/CXWeightedMerge.h"

namespace {

using nodelists::Make;
using nodelists::NodeList;
using nodelists::Nodes;

// sum_c weights[c] * sources[c], shifted by d, by the public operations.
NodeList ByPublicOperations(const std::vector<NodeList>& sources, const std::vector<long long>& weights, long long d) {
    CXFreqFunct acc(0);
    for (std::size_t c = 0; c < sources.size(); ++c) {
        CXFreqFunct scaled = Make(sources[c]);
        scaled *= weights[c];
        acc += scaled;
    }
    acc += d;
    return Nodes(acc);
}

TEST(TiesWeightedMerge, EqualsCopyScaleMergeAndShift) {
    std::mt19937_64 rng(17);
    CXWeightedMerge merge(nullptr);
    for (int trial = 0; trial < 400; ++trial) {
        // 1 to 20 sources (more than the 16 held without an allocation),
        // overlapping value ranges, some of one node.
        const int count = 1 + static_cast<int>(rng() % (trial % 10 == 0 ? 20 : 8));
        std::vector<NodeList> lists;
        std::vector<long long> weights;
        for (int c = 0; c < count; ++c) {
            lists.push_back(nodelists::RandomNodes(rng, 1 + static_cast<int>(rng() % 60), -50 + c * 7, 150, 9));
            weights.push_back(1 + static_cast<long long>(rng() % 35));
        }
        const long long d = static_cast<long long>(rng() % 1000) - 500;
        std::vector<CXFreqFunct> funcs;
        for (const NodeList& l : lists) funcs.push_back(Make(l));
        std::vector<const CXFreqFunct*> sources;
        std::vector<double> w;
        for (int c = 0; c < count; ++c) {
            sources.push_back(&funcs[static_cast<std::size_t>(c)]);
            w.push_back(static_cast<double>(weights[static_cast<std::size_t>(c)]));
        }
        const NodeList want = ByPublicOperations(lists, weights, d);
        // Into a separate target, and into one of the sources itself.
        CXFreqFunct target(3);
        merge(target, sources.data(), w.data(), count, d);
        EXPECT_EQ(Nodes(target), want) << "trial " << trial;
        const std::size_t self = static_cast<std::size_t>(rng() % static_cast<unsigned>(count));
        merge(funcs[self], sources.data(), w.data(), count, d);
        EXPECT_EQ(Nodes(funcs[self]), want) << "trial " << trial << ", into source " << self;
    }
}

TEST(TiesWeightedMerge, AccountsScratchAndNodesAgainstTheBudget) {
    const NodeList a = {{1, 1}, {3, 2}, {5, 1}}, b = {{2, 1}, {3, 1}}, c = {{0, 4}, {9, 1}};
    const CXFreqFunct fa = Make(a), fb = Make(b), fc = Make(c);
    const CXFreqFunct* sources[] = {&fa, &fb, &fc};
    const double weights[] = {1, 2, 3};
    const long long node = static_cast<long long>(sizeof(CXFreqFunct::CXNode));
    {
        CXTabulationMonitor monitor;
        {
            CXWeightedMerge merge(&monitor);
            CXFreqFunct target(0);
            merge(target, sources, weights, 3, 10);
            EXPECT_EQ(Nodes(target), (NodeList{{10, 12}, {11, 1}, {12, 2}, {13, 4}, {15, 1}, {19, 3}}));
            // Three sources: one round into scratch (the 7 source nodes and a
            // quarter more, rounded down), then the target's array grown from
            // no nodes to the 6 result nodes.
            const long long grown = CXFreqFunct::ArrayBytes(6) - CXFreqFunct::ArrayBytes(0);
            EXPECT_EQ(monitor.LiveBytes, (7 + 1) * node + grown);
        }
        // The scratch is released with the merge.
        EXPECT_EQ(monitor.LiveBytes, CXFreqFunct::ArrayBytes(6) - CXFreqFunct::ArrayBytes(0));
    }
    CXTabulationMonitor tight(10 * node);
    CXWeightedMerge merge(&tight);
    CXFreqFunct target(0);
    EXPECT_THROW(merge(target, sources, weights, 3, 0), CXBudgetExceeded);
}

}  // namespace
