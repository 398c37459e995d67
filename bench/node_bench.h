// Per-node-type cost: a graph of many nodes of one type, rendered for a while; reports the
// time per node tick. Each node family registers its types with NODE_BENCHMARK; renderBlocks is
// the render loop of every benchmark that plays a small song.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <vector>

#include "engine/engine.h"
#include "engine/render.h"
#include "engine/song_image.h"
#include "songkit/nodes.h"
#include "songkit/songkit.h"

namespace exemusic::bench {

inline constexpr std::uint64_t kBlockFrames = 4096;

// Renders the song in blocks of kBlockFrames frames for as long as the benchmark runs, from the
// start again whenever the song ends.
inline void renderBlocks(benchmark::State& state, const songkit::Song& song,
                         EngineServices* services = nullptr) {
  SongImage image = parseSongFile(song.build());
  Engine engine;
  initEngine(engine, image, services);
  beginRender(engine);
  RenderCursor cursor;
  std::vector<float> out(2 * kBlockFrames);
  for (auto _ : state) {
    RenderModeScope mode;
    if (renderFrames(engine, cursor, out.data(), kBlockFrames) < kBlockFrames) {
      beginRender(engine);
      cursor = RenderCursor{};
    }
    benchmark::DoNotOptimize(out.data());
  }
}

// Time per unit of work when every block does `perBlock` units (node ticks, voice frames).
inline benchmark::Counter timePer(double perBlock) {
  return benchmark::Counter(
      static_cast<double>(kBlockFrames) * perBlock,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Makes one node of the type under test from an input signal; returns it.
using NodeMaker = std::function<songkit::NodeRef(songkit::Graph&, songkit::NodeRef input)>;

// `count` nodes, each fed by a slowly varying shared signal and summed into the root.
inline void runNodeBenchmark(benchmark::State& state, const NodeMaker& make, int count = 256) {
  songkit::Song song;
  song.totalFrames = 44100 * 60;
  songkit::Graph& g = song.graph;
  songkit::NodeRef signal = songkit::add(g, 0.25, 0.125);
  std::vector<songkit::In> outputs;
  for (int i = 0; i < count; ++i) outputs.push_back(make(g, signal));
  songkit::NodeRef total = songkit::sum(g, {});
  // A Sum holds at most 16 inputs: sum in groups.
  std::vector<songkit::In> level;
  for (std::size_t i = 0; i < outputs.size(); i += 16) {
    std::vector<songkit::In> group(outputs.begin() + i,
                                   outputs.begin() + std::min(outputs.size(), i + 16));
    level.push_back(songkit::sum(g, group));
  }
  while (level.size() > 16) {
    std::vector<songkit::In> next;
    for (std::size_t i = 0; i < level.size(); i += 16) {
      next.push_back(
          songkit::sum(g, std::vector<songkit::In>(
                              level.begin() + i, level.begin() + std::min(level.size(), i + 16))));
    }
    level = next;
  }
  g.description(total).inputs = level;
  song.setOutput(total, 1.0);
  renderBlocks(state, song);
  state.counters["ns/tick"] = timePer(count);
}

}  // namespace exemusic::bench

// Registers the per-node benchmark of one node type.
#define NODE_BENCHMARK(name, maker)                     \
  static void BM_Node_##name(benchmark::State& state) { \
    exemusic::bench::runNodeBenchmark(state, maker);    \
  }                                                     \
  BENCHMARK(BM_Node_##name)->Unit(benchmark::kMicrosecond)
