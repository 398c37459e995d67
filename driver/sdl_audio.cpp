// SDL2 audio output with a silent real-time fallback when no device can be opened.
#include "driver/sdl_audio.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace exemusic::driver {

namespace {

constexpr int kDeviceFrames = 1024;
// Closing waits this long at most for the device to play what it holds: normally a few buffers.
constexpr auto kDrainLimit = std::chrono::milliseconds(1000);
constexpr Uint32 kDrainPollMs = 5;

// Sound libraries print their own complaints about missing devices on standard error; while
// opening, those go nowhere and the player reports the outcome in one line instead.
class QuietStderr {
 public:
  QuietStderr() : saved_(::dup(2)) {
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) ::dup2(null, 2);
    if (null >= 0) ::close(null);
  }
  ~QuietStderr() {
    if (saved_ < 0) return;
    ::dup2(saved_, 2);
    ::close(saved_);
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_;
};

}  // namespace

SdlAudioOutput::~SdlAudioOutput() {
  close();
}

void SdlAudioOutput::pull(void* self, Uint8* stream, int length) {
  auto& output = *static_cast<SdlAudioOutput*>(self);
  auto frames = static_cast<std::uint32_t>(length / (2 * sizeof(float)));
  std::uint64_t first = output.handed_.load(std::memory_order_relaxed);
  if (first < output.silentFrom_) {
    fillPlayback(output.playback_, first, reinterpret_cast<float*>(stream), frames);
  } else {
    std::memset(stream, 0, static_cast<std::size_t>(length));
  }
  output.handed_.store(first + frames, std::memory_order_relaxed);
}

bool SdlAudioOutput::open(const char* driver) {
  if (sdl_->audioInit(driver) != 0) return false;
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(kFrameRate);
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = kDeviceFrames;
  want.callback = &SdlAudioOutput::pull;
  want.userdata = this;
  SDL_AudioSpec have{};
  // No changes allowed: SDL converts if the device wants another format.
  device_ = sdl_->openAudioDevice(nullptr, 0, &want, &have, 0);
  if (device_ == 0) {
    sdl_->audioQuit();
    return false;
  }
  deviceFrames_ = have.samples;
  return true;
}

bool SdlAudioOutput::startOnDevice(const Playback& playback, std::string& reason) {
  playback_ = playback;
  handed_.store(0, std::memory_order_relaxed);
  silentFrom_ = UINT64_MAX;
  if (sdl_ == nullptr) sdl_ = loadSdl(reason);
  if (sdl_ == nullptr) return false;
  sdl_->setHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  bool real = false;
  {
    QuietStderr quiet;
    if (!sdlStarted_) sdlStarted_ = sdl_->init(0) == 0;
    real = sdlStarted_ && open(nullptr);
  }
  if (real) {
    sdl_->pauseAudioDevice(device_, 0);
    return true;
  }
  reason = sdl_->getError();
  if (reason.empty()) reason = "unknown reason";
  return false;
}

void SdlAudioOutput::start(const Playback& playback, Console& console) {
  std::string reason;
  if (startOnDevice(playback, reason)) return;
  bool dummy = false;
  {
    QuietStderr quiet;
    dummy = sdlStarted_ && open("dummy");
  }
  if (dummy) {
    console.error("exemusic: no audio device (" + reason + "); playing silently in real time");
    sdl_->pauseAudioDevice(device_, 0);
    return;
  }
  console.error("exemusic: no audio output (" + reason + "); counting time silently instead");
  clockPaced_ = true;
  started_ = std::chrono::steady_clock::now();
}

std::uint64_t SdlAudioOutput::position() {
  if (clockPaced_) {
    auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - started_);
    return static_cast<std::uint64_t>(elapsed.count()) * kFrameRate / 1000000;
  }
  // What the device holds has been handed over but not played yet.
  std::uint64_t handed = handed_.load(std::memory_order_relaxed);
  return handed > deviceFrames_ ? handed - deviceFrames_ : 0;
}

// The device holds what it was handed last, and the sound server behind it about another
// buffer beyond what position() counts: closing at once would cut that off. From here on the
// device gets silence, and closing waits until the last frame of the song it was handed has
// played, with a buffer to spare.
void SdlAudioOutput::drain() {
  sdl_->lockAudioDevice(device_);
  silentFrom_ = handed_.load(std::memory_order_relaxed);
  sdl_->unlockAudioDevice(device_);
  const std::uint64_t last = std::min<std::uint64_t>(silentFrom_, playback_.totalFrames);
  const auto deadline = std::chrono::steady_clock::now() + kDrainLimit;
  while (position() < last + deviceFrames_ && std::chrono::steady_clock::now() < deadline) {
    sdl_->delay(kDrainPollMs);
  }
}

void SdlAudioOutput::close() {
  if (device_ != 0) {
    drain();
    sdl_->closeAudioDevice(device_);
    device_ = 0;
  }
  if (sdlStarted_) {
    sdl_->audioQuit();
    sdl_->quit();
    sdlStarted_ = false;
  }
}

}  // namespace exemusic::driver
