// The player's engine: one render buffer for the whole song, filled by a second thread.
// Unlike the rest of the player this file may use SSE4.1: it runs only after the check.
#include "driver/engine_renderer.h"

#include <thread>

#include "engine/engine.h"
#include "engine/render.h"
#include "engine/song_image.h"
#include "platform/platform_services.h"
#include "song/embedded_song.h"

namespace exemusic::driver {

struct EngineRenderer::State {
  SongImage song;
  PlatformServices services;
  Engine engine;
  float* buffer = nullptr;
  std::uint32_t totalFrames = 0;
  std::thread thread;

  ~State() {
    if (thread.joinable()) thread.join();
    if (buffer != nullptr) release(buffer);
  }
};

EngineRenderer::~EngineRenderer() {
  delete state_;
}

SongInfo EngineRenderer::load() {
  state_ = new State;
  state_->song = parseSongFile(embeddedSongFile());
  state_->totalFrames = static_cast<std::uint32_t>(state_->song.header().totalFrames);
  return SongInfo{embeddedSongTitle(), embeddedSongAuthor(), state_->totalFrames};
}

void EngineRenderer::init() {
  // The render loop writes whole ticks, so the buffer holds up to one tick past the end;
  // zero-filled, so frames not rendered yet are silence.
  std::uint64_t frames = renderedFrameCount(state_->song.header());
  state_->buffer = static_cast<float*>(allocate(frames * 2 * sizeof(float)));
  initEngine(state_->engine, state_->song, &state_->services);
}

void EngineRenderer::start() {
  State* state = state_;
  state->thread = std::thread([state] { renderSong(state->engine, state->buffer); });
}

bool EngineRenderer::isDone() {
  return isRenderDone(state_->engine);
}

Playback EngineRenderer::playback() {
  return Playback{state_->buffer, state_->totalFrames, &state_->engine.renderedFrames};
}

void EngineRenderer::finish() {
  if (state_->thread.joinable()) state_->thread.join();
}

}  // namespace exemusic::driver
