// The merge against its definition on random inputs: a stable merge of the
// two node lists (this function's node first on equal values) followed by a
// left-to-right collapse of adjacent equal values, frequency bits compared.
// Inputs that rise strictly take the merge's fast path; inputs with repeated
// or falling values must give the plain path's result just the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "freqfunct/CXFreqFunct.h"

namespace {

using Node = CXFreqFunct::CXNode;

std::vector<Node> Reference(const std::vector<Node>& f, const std::vector<Node>& g, long long d) {
    std::vector<Node> merged;
    std::merge(f.begin(), f.end(), g.begin(), g.end(), std::back_inserter(merged),
               [](const Node& a, const Node& b) { return a.Value < b.Value; });
    std::vector<Node> out;
    for (const Node& x : merged) {
        if (!out.empty() && out.back().Value == x.Value + d)
            out.back().Freq += x.Freq;
        else
            out.emplace_back(x.Value + d, x.Freq);
    }
    return out;
}

std::uint64_t Bits(double x) {
    std::uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

CXFreqFunct Make(const std::vector<Node>& nodes) {
    CXFreqFunct f(static_cast<int>(nodes.size()));
    for (std::size_t i = 0; i < nodes.size(); ++i) f[static_cast<int>(i) + 1] = nodes[i];
    return f;
}

enum class Shape { Rising, Repeats, Unsorted };

std::vector<Node> RandomNodes(std::mt19937_64& rng, int n, Shape shape) {
    std::uniform_int_distribution<long long> value(-40, 40);
    // Frequencies of mixed magnitude, so that the order of additions shows.
    std::uniform_real_distribution<double> mantissa(1.0, 2.0);
    std::uniform_int_distribution<int> exponent(-30, 60);
    std::vector<long long> values;
    for (int i = 0; i < n; ++i) values.push_back(value(rng));
    if (shape != Shape::Unsorted) std::sort(values.begin(), values.end());
    if (shape == Shape::Rising) values.erase(std::unique(values.begin(), values.end()), values.end());
    std::vector<Node> nodes;
    for (long long v : values) nodes.emplace_back(v, std::ldexp(mantissa(rng), exponent(rng)));
    return nodes;
}

TEST(MergePaths, EveryShapeOfInputGivesTheStableMergeBitForBit) {
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<int> size(0, 60);
    std::uniform_int_distribution<long long> shift(-5, 5);
    for (const Shape fs : {Shape::Rising, Shape::Repeats, Shape::Unsorted}) {
        for (const Shape gs : {Shape::Rising, Shape::Repeats, Shape::Unsorted}) {
            for (int round = 0; round < 300; ++round) {
                const std::vector<Node> fn = RandomNodes(rng, size(rng), fs);
                const std::vector<Node> gn = RandomNodes(rng, size(rng), gs);
                const long long d = round % 3 == 0 ? 0 : shift(rng);
                const std::vector<Node> expected = Reference(fn, gn, d);

                CXFreqFunct f = Make(fn);
                const CXFreqFunct g = Make(gn);
                const long long count = f.MergedCount(g);
                ASSERT_EQ(count, static_cast<long long>(expected.size()));
                if (d == 0)
                    f += g;
                else
                    f.MergeShift(g, static_cast<int>(count), d);
                ASSERT_EQ(f.Count, static_cast<int>(expected.size()));
                for (int i = 1; i <= f.Count; ++i) {
                    ASSERT_EQ(f[i].Value, expected[i - 1].Value) << "node " << i << ", round " << round;
                    ASSERT_EQ(Bits(f[i].Freq), Bits(expected[i - 1].Freq)) << "node " << i << ", round " << round;
                }
            }
        }
    }
}

// A count that does not match the merge is refused before anything outside
// the new array is written, on either path.
TEST(MergePaths, WrongCountIsRefused) {
    const CXFreqFunct g = Make({{1, 1}, {3, 1}, {5, 1}});
    for (const std::vector<Node>& fn :
         {std::vector<Node>{{2, 1}, {3, 1}, {4, 1}}, std::vector<Node>{{3, 1}, {3, 1}, {4, 1}}}) {
        CXFreqFunct f = Make(fn);
        const long long count = f.MergedCount(g);
        for (const long long wrong : {count - 1, count + 1}) {
            EXPECT_THROW(f.MergeShift(g, static_cast<int>(wrong), 0), std::logic_error);
            EXPECT_EQ(f.Count, 3);  // unchanged
            EXPECT_EQ(f[1].Value, fn[0].Value);
        }
    }
}

}  // namespace
