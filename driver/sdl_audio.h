// Playback through SDL2's audio subsystem: 32-bit float stereo at 44100 Hz, pulled by the
// device from the render buffer.
#pragma once

#include <SDL2/SDL.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "driver/player.h"
#include "driver/sdl_library.h"

namespace exemusic::driver {

class SdlAudioOutput : public AudioOutput {
 public:
  SdlAudioOutput() = default;
  ~SdlAudioOutput() override;
  SdlAudioOutput(const SdlAudioOutput&) = delete;
  SdlAudioOutput& operator=(const SdlAudioOutput&) = delete;

  void start(const Playback& playback, Console& console) override;
  // Starts on a real device only: false, with SDL's reason, when there is none.
  bool startOnDevice(const Playback& playback, std::string& reason);
  std::uint64_t position() override;
  // Lets what the device was handed play out (a bounded wait), with silence after it, then
  // closes the device.
  void close() override;
  // The device's buffer in frames: handed over, not counted as played yet.
  std::uint32_t deviceFrames() const { return deviceFrames_; }

 private:
  static void pull(void* self, Uint8* stream, int length);
  bool open(const char* driver);
  void drain();

  Playback playback_;
  const SdlLibrary* sdl_ = nullptr;  // loaded when first started
  SDL_AudioDeviceID device_ = 0;
  bool sdlStarted_ = false;
  std::uint32_t deviceFrames_ = 0;
  // Frames handed to the device so far; written by SDL's audio thread only.
  std::atomic<std::uint64_t> handed_{0};
  // The device gets silence from this frame on; changed only under the device's lock, so
  // between two calls of pull().
  std::uint64_t silentFrom_ = UINT64_MAX;
  // Without any output at all, the position follows the clock from here.
  bool clockPaced_ = false;
  std::chrono::steady_clock::time_point started_;
};

}  // namespace exemusic::driver
