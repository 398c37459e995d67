// Building the graph: per-voice instancing, shared global nodes and constants, circular
// references, and release of a voice's sub-graph.
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "engine/node_types.h"
#include "songkit/nodes.h"
#include "tests/support/song_fixture.h"

namespace exemusic {
namespace {

using namespace songkit;
using testing::SongRun;

// A voice template root = (shared + shared) with shared = product(global, 0.5) per-voice, plus
// a per-voice feedback node that reads itself.
struct VoiceSong {
  Song song;
  NodeRef global, shared, root, feedback, manager;
  VoiceSong() {
    Graph& g = song.graph;
    global = add(g, 0.25, 0.125);
    {
      VoiceScope scope(g);
      shared = multiply(g, global, 0.5);
      feedback = add(g, 0.0, 0.75);
      g.setInput(feedback, 0, feedback);
      root = mix(g, {shared, shared, feedback});
    }
    manager = voiceManager(g, root, ManagerSettings{});
    song.setOutput(song.channelOutput(0, song.channelList(0, {manager}), 1.0), global);
  }
};

// One voice's instantiation, as a manager makes it.
Node* instantiate(Engine& engine, std::uint32_t templateIndex) {
  ++engine.voiceCounter;
  return getNode(engine, templateIndex, false);
}

TEST(Instancing, GlobalGraphLeavesTheTemplateSlotEmpty) {
  VoiceSong s;
  SongRun run(s.song);
  Node& manager = run.node(s.manager);
  EXPECT_EQ(manager.inputs[0], nullptr);
  EXPECT_EQ(manager.global, 1);
  EXPECT_NE(manager.buffer, nullptr);
  // Per-voice descriptions have no instance until a voice starts.
  EXPECT_EQ(run.engine().nodeTable[run.wordIndex(s.root)], nullptr);
  EXPECT_EQ(run.engine().nodeTable[run.wordIndex(s.shared)], nullptr);
}

TEST(Instancing, ANodeUsedTwiceInOneVoiceIsOneInstance) {
  VoiceSong s;
  SongRun run(s.song);
  Engine& engine = run.engine();
  Node* root = instantiate(engine, run.wordIndex(s.root));
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->global, 0);
  EXPECT_EQ(root->inputs[0], root->inputs[1]);
  EXPECT_EQ(root->inputs[0]->inputs[0], &run.node(s.global));
  // The feedback node's own input is itself: resolved without endless recursion.
  Node* feedback = root->inputs[2];
  EXPECT_EQ(feedback->inputs[0], feedback);
  releaseNode(engine, root);
}

TEST(Instancing, TwoVoicesGetSeparateNodesSharingGlobalsAndConstants) {
  VoiceSong s;
  SongRun run(s.song);
  Engine& engine = run.engine();
  Node* first = instantiate(engine, run.wordIndex(s.root));
  Node* second = instantiate(engine, run.wordIndex(s.root));
  EXPECT_NE(first, second);
  EXPECT_NE(first->inputs[0], second->inputs[0]);
  // The global and the constant 0.5 are the same instances in both voices.
  EXPECT_EQ(first->inputs[0]->inputs[0], second->inputs[0]->inputs[0]);
  EXPECT_EQ(first->inputs[0]->inputs[1], second->inputs[0]->inputs[1]);
  EXPECT_EQ(first->inputs[0]->inputs[1]->type, type::kConstant);
  EXPECT_EQ(first->inputs[0]->inputs[1]->out[0], 0.5);
  releaseNode(engine, first);
  releaseNode(engine, second);
  EXPECT_EQ(run.node(s.global).global, 1);  // global nodes are never released
  EXPECT_EQ(run.node(s.global).releasing, 0);
}

TEST(Instancing, AConstantThroughAPerVoiceRequestIsTheGlobalConstant) {
  VoiceSong s;
  SongRun run(s.song);
  Engine& engine = run.engine();
  std::uint32_t constant = engine.firstConstant;
  Node* node = instantiate(engine, constant);
  EXPECT_EQ(node, engine.nodeTable[constant]);
  EXPECT_EQ(node->global, 1);
}

TEST(Instancing, FirstInstantiationCreatesFreshNodesAlthoughStampsStartAtZero) {
  VoiceSong s;
  SongRun run(s.song);
  Engine& engine = run.engine();
  ASSERT_EQ(engine.voiceCounter, 0u);
  Node* root = instantiate(engine, run.wordIndex(s.root));
  EXPECT_EQ(engine.voiceCounter, 1u);
  EXPECT_EQ(root->stamp, 0);
  EXPECT_EQ(engine.instanceStamps[run.wordIndex(s.root)], 1u);
  releaseNode(engine, root);
}

TEST(Instancing, ConstantsCarryTheirSinglePrecisionValues) {
  Song song;
  Graph& g = song.graph;
  NodeRef n = add(g, 0.1, Stereo{0.3f, -2.5f});
  song.setOutput(n, 1.0);
  SongRun run(song);
  Node& sum = run.node(n);
  EXPECT_EQ(sum.inputs[0]->out[0], static_cast<double>(0.1f));
  EXPECT_EQ(sum.inputs[0]->out[1], static_cast<double>(0.1f));
  EXPECT_EQ(sum.inputs[1]->out[0], static_cast<double>(0.3f));
  EXPECT_EQ(sum.inputs[1]->out[1], -2.5);
  EXPECT_EQ(sum.inputs[1]->stamp, 0);
  run.frames(3);
  EXPECT_EQ(sum.inputs[1]->stamp, 0);  // a constant's tick does nothing at all
}

TEST(Allocate, BlocksAreZeroFilledAndAligned) {
  for (std::size_t size : {1u, 16u, 100u, 2822400u}) {
    auto* block = static_cast<unsigned char*>(allocate(size));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 16, 0u);
    for (std::size_t i = 0; i < size; i += 997) ASSERT_EQ(block[i], 0);
    release(block);
  }
}

}  // namespace
}  // namespace exemusic
