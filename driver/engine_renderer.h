// The engine behind the player: the song (a file, the one appended to this program, or the
// embedded one), initEngine and the render thread.
#pragma once

#include "driver/player.h"

namespace exemusic::driver {

// Constructing does nothing (it happens before the processor check); the engine and the
// render buffer come into being in load() and init().
class EngineRenderer : public Renderer {
 public:
  // songFile empty: the song this program carries.
  explicit EngineRenderer(const char* songFile = nullptr) : songFile_(songFile) {}
  ~EngineRenderer() override;
  EngineRenderer(const EngineRenderer&) = delete;
  EngineRenderer& operator=(const EngineRenderer&) = delete;

  SongInfo load() override;
  void init(Console& console) override;
  void start() override;
  bool isDone() override;
  Playback playback() override;
  void finish() override;

 private:
  struct State;
  const char* songFile_;
  State* state_ = nullptr;
};

}  // namespace exemusic::driver
