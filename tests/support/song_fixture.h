// Renders a tiny songkit song in a test: build, validate, initialise, then frame by frame in
// the render mode, with the engine and every node open to inspection.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/engine.h"
#include "engine/render.h"
#include "engine/song_image.h"
#include "songkit/songkit.h"

namespace exemusic::testing {

class SongRun {
 public:
  explicit SongRun(const songkit::Song& song, EngineServices* services = nullptr)
      : song_(song), image_(parseSongFile(song.build())), engine_(std::make_unique<Engine>()) {
    initEngine(*engine_, image_, services);
    beginRender(*engine_);
  }

  Engine& engine() { return *engine_; }
  // The instance created for a node (the newest one, for a per-voice node).
  Node& node(songkit::NodeRef ref) {
    Node* n = engine_->nodeTable[song_.wordIndex(ref)];
    EXPECT_NE(n, nullptr);
    return *n;
  }
  std::uint32_t wordIndex(songkit::NodeRef ref) const { return song_.wordIndex(ref); }

  // Renders one frame and returns the root's output pair (double precision).
  StereoPair frame() {
    float out[2];
    RenderModeScope mode;
    EXPECT_EQ(renderFrames(*engine_, cursor_, out, 1), 1u);
    return engine_->nodeTable[0]->out;
  }
  // Renders n frames and returns the root's output of each.
  std::vector<StereoPair> frames(std::size_t n) {
    std::vector<StereoPair> result;
    result.reserve(n);
    for (std::size_t i = 0; i < n; ++i) result.push_back(frame());
    return result;
  }
  // Renders n frames as the render buffer stores them (truncated singles).
  std::vector<float> stored(std::size_t n) {
    std::vector<float> out(2 * n);
    RenderModeScope mode;
    out.resize(2 * renderFrames(*engine_, cursor_, out.data(), n));
    return out;
  }
  // Renders whole periods (a span of 16 frames per tick) and returns a node's frames.
  std::vector<StereoPair> nodePeriods(songkit::NodeRef ref, int periods) {
    std::vector<StereoPair> frames;
    for (int period = 0; period < periods; ++period) {
      stored(kPeriodFrames);
      const Node& n = node(ref);
      frames.insert(frames.end(), n.outs, n.outs + kPeriodFrames);
    }
    return frames;
  }

 private:
  const songkit::Song& song_;
  SongImage image_;
  std::unique_ptr<Engine> engine_;
  RenderCursor cursor_;
};

// A one-second song with nothing in it yet; a test gives it its root with
// song.setOutput(signal, 1.0), so that the root's output is the signal exactly.
inline songkit::Song emptySong() {
  songkit::Song song;
  song.totalFrames = 44100;
  return song;
}

// Each lane of `apart` (a render whose lanes differ) holds, to the bit, what a render with that
// lane's settings in both lanes gives in it: lane 0 as in `left`, lane 1 as in `right`.
inline void expectEachLaneAsAlone(const std::vector<StereoPair>& apart,
                                  const std::vector<StereoPair>& left,
                                  const std::vector<StereoPair>& right) {
  ASSERT_EQ(apart.size(), left.size());
  ASSERT_EQ(apart.size(), right.size());
  for (std::size_t n = 0; n < apart.size(); ++n) {
    ASSERT_EQ(bitsOf(apart[n])[0], bitsOf(left[n])[0]) << "frame " << n;
    ASSERT_EQ(bitsOf(apart[n])[1], bitsOf(right[n])[1]) << "frame " << n;
  }
}

}  // namespace exemusic::testing
