// Signals and tracing for the filter tests: a frame counter and an alternating signal built
// from feedback paths, and per-frame outputs of several nodes rendered together.
#pragma once

#include <vector>

#include "songkit/filters.h"
#include "songkit/nodes.h"
#include "songkit/songkit.h"
#include "tests/support/signals.h"
#include "tests/support/song_fixture.h"

namespace exemusic::testing {

// +1, −1, +1, ... from the first frame: the Nyquist frequency at unit amplitude.
inline songkit::NodeRef alternating(songkit::Graph& g) {
  songkit::NodeRef flip = songkit::add(g, 0.0, 1.0);  // 1 − its previous output: 1, 0, 1, ...
  g.setInput(flip, 0, songkit::negate(g, flip));
  return songkit::add(g, songkit::multiply(g, flip, 2.0), -1.0);
}

// Makes every listed node reachable from the root (their sum is the song's output).
inline void observe(songkit::Song& song, const std::vector<songkit::NodeRef>& nodes) {
  song.setOutput(songkit::sum(song.graph, std::vector<songkit::In>(nodes.begin(), nodes.end())),
                 1.0);
}

// Renders `frames` frames; result[i][n] is node i's output on frame n.
inline std::vector<std::vector<StereoPair>> trace(SongRun& run,
                                                  const std::vector<songkit::NodeRef>& nodes,
                                                  int frames) {
  std::vector<std::vector<StereoPair>> result(nodes.size());
  for (int n = 0; n < frames; ++n) {
    run.frame();
    for (std::size_t i = 0; i < nodes.size(); ++i) result[i].push_back(run.node(nodes[i]).out);
  }
  return result;
}

inline bool samePair(StereoPair a, StereoPair b) {
  return a[0] == b[0] && a[1] == b[1];
}

// A filter with stage-pair count n must match exactly a chain of 2n single-stage filters (one
// for n = 0), and differ from a chain one stage longer. `make` builds one filter of `input`
// with the given options.
template <typename MakeFilter>
void expectStagesMatchAChain(int stagePairs, MakeFilter make) {
  SCOPED_TRACE(stagePairs);
  songkit::Song song = emptySong();
  songkit::Graph& g = song.graph;
  songkit::NodeRef input = songkit::add(g, alternating(g), 0.25);  // a step with a Nyquist tone
  songkit::NodeRef filter = make(g, input, songkit::FilterOptions{.stagePairs = stagePairs});
  songkit::NodeRef chain = input;
  for (int i = 0; i < (stagePairs == 0 ? 1 : 2 * stagePairs); ++i) {
    chain = make(g, chain, songkit::FilterOptions{});
  }
  songkit::NodeRef oneStageMore = make(g, chain, songkit::FilterOptions{});
  observe(song, {filter, chain, oneStageMore});
  SongRun run(song);
  auto out = trace(run, {filter, chain, oneStageMore}, 200);
  for (int n = 0; n < 200; ++n) {
    ASSERT_TRUE(samePair(out[0][n], out[1][n])) << "frame " << n + 1;
  }
  EXPECT_FALSE(samePair(out[0][199], out[2][199]));
}

}  // namespace exemusic::testing
