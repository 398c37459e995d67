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

}  // namespace exemusic::testing
