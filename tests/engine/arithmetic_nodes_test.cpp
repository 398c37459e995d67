// The arithmetic nodes under the render mode: accumulation order, truncation and lane-by-lane
// results.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "engine/render.h"
#include "songkit/nodes.h"
#include "tests/support/song_fixture.h"

namespace exemusic {
namespace {

using namespace songkit;
using testing::SongRun;

constexpr double kTiny = 1.1102230246251565e-16;  // 2^-53

TEST(Arithmetic, MixAccumulatesFromTheLastInputRoundingTowardZero) {
  Song song;
  Graph& g = song.graph;
  // a + (b + (c + 0)): the two tiny values add up before they meet 1.0. The other order
  // would lose both, and round-to-nearest would round 1 + 3 x 2^-54 up.
  NodeRef ordered = mix(g, {1.0, kTiny, kTiny});
  // Seven inputs, summed as the last, then four, then two: the six tiny values still come first.
  NodeRef longer = mix(g, {1.0, kTiny, kTiny, kTiny, kTiny, kTiny, kTiny});
  // 1.0 first, then each tiny value on its own, each lost: the four do not add up first.
  NodeRef oneByOne = mix(g, {0.0, kTiny, kTiny, kTiny, kTiny, 1.0});
  NodeRef truncated = add(g, 1.0, 3 * kTiny / 2);
  NodeRef empty = mix(g, {});
  // The sum starts from 0.0: 0.0 + -0.0 is 0.0, so a lone negative zero comes out positive.
  NodeRef zero = sum(g, {Stereo{-0.0f, -0.0f}});
  song.setOutput(sum(g, {ordered}), 1.0);
  NodeRef probe = mix(g, {ordered, truncated, empty, zero, longer, oneByOne});
  song.setOutput(probe, 1.0);
  SongRun run(song);
  run.frame();
  EXPECT_EQ(run.node(ordered).out[0], 1.0 + 2 * kTiny);
  EXPECT_EQ(run.node(longer).out[0], 1.0 + 6 * kTiny);
  EXPECT_EQ(run.node(oneByOne).out[0], 1.0);
  EXPECT_EQ(run.node(truncated).out[0], 1.0);
  EXPECT_EQ(run.node(empty).out[0], 0.0);
  EXPECT_EQ(run.node(empty).out[1], 0.0);
  EXPECT_FALSE(std::signbit(run.node(zero).out[0]));
  EXPECT_FALSE(std::signbit(run.node(zero).out[1]));
}

TEST(Arithmetic, NodesComputeLaneByLane) {
  struct Case {
    const char* name;
    std::function<NodeRef(Graph&)> make;
    double left, right;
  };
  const std::vector<Case> cases = {
      {"multiply",
       [](Graph& g) {
         return multiply(g, Stereo{2, 3}, Stereo{0.5f, -4});
       },
       1.0, -12.0},
      {"add",
       [](Graph& g) {
         return add(g, Stereo{2, 3}, Stereo{0.5f, -4});
       },
       2.5, -1.0},
      // Crossfade (0, 1): the left lane of input 0, the right lane of input 1.
      {"crossfade",
       [](Graph& g) {
         return crossfade(g, Stereo{2, 3}, Stereo{5, 7}, Stereo{0, 1});
       },
       2.0, 7.0},
      {"crossfade beyond 1", [](Graph& g) { return crossfade(g, 1.0, 2.0, 1.5); }, 2.5, 2.5},
      {"negate",
       [](Graph& g) {
         return negate(g, Stereo{0.0f, -0.0f});
       },
       -0.0, 0.0},
      {"output",
       [](Graph& g) {
         return output(g, Stereo{2, 3}, 0.25);
       },
       0.5, 0.75},
  };
  for (const Case& c : cases) {
    Song song;
    NodeRef node = c.make(song.graph);
    song.setOutput(node, 1.0);
    SongRun run(song);
    StereoPair out = run.frame();
    EXPECT_EQ(out[0], c.left) << c.name;
    EXPECT_EQ(out[1], c.right) << c.name;
    EXPECT_EQ(std::signbit(out[0]), std::signbit(c.left)) << c.name;
    EXPECT_EQ(std::signbit(out[1]), std::signbit(c.right)) << c.name;
  }
}

}  // namespace
}  // namespace exemusic
