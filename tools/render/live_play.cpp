// --play: a musician's preview. The song plays through the audio device while it renders,
// from the moment the render is safely ahead of playback; Escape or q stops.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "driver/sdl_audio.h"
#include "driver/terminal_keys.h"
#include "engine/engine.h"
#include "platform/platform_services.h"
#include "platform/wav_file.h"
#include "tools/render/song_tools.h"

namespace exemusic {
namespace {

using Clock = std::chrono::steady_clock;
// Frames per second. A frame is one sample for each of the two lanes.
constexpr double kRate = 44100.0;
// Playback starts with at least this much rendered ahead, whatever the render's speed.
constexpr double kLeadSeconds = 0.5;

// Messages go to stderr. The using line keeps the base's other write overloads visible, which the
// override would otherwise hide.
class StderrConsole : public driver::Console {
 public:
  using Console::write;
  // Writes by length, so the text needs no NUL at its end.
  void write(const char* text, std::size_t length) override {
    std::fwrite(text, 1, length, stderr);
  }
  void error(const std::string& line) override { std::fprintf(stderr, "%s\n", line.c_str()); }
};

// Whole seconds, rounded down: 3,307,500 frames are 75 s and give "1:15".
std::string clock(std::uint64_t frames) {
  const auto seconds = static_cast<unsigned>(frames / 44100);
  char text[16];
  std::snprintf(text, sizeof text, "%u:%02u", seconds / 60, seconds % 60);
  return text;
}

}  // namespace

bool safelyAhead(std::uint64_t rendered, std::uint64_t total, double renderSeconds) {
  // A finished render cannot be caught up with, whatever its speed.
  if (rendered >= total) return true;
  // Capped at the total, so a song shorter than the lead waits for its whole render. The check on
  // renderSeconds also guards the division below.
  const double lead = std::min(kLeadSeconds * kRate, static_cast<double>(total));
  if (static_cast<double>(rendered) < lead || renderSeconds <= 0) return false;
  // At the rate measured so far, playback (from now on) must not catch up with the render
  // before the render ends: what it falls behind by then, plus a quarter, must already be
  // rendered beyond the lead.
  const double rate = static_cast<double>(rendered) / renderSeconds;
  // Rendering at real time or faster, the lead can only grow, so the lead alone is enough.
  if (rate >= kRate) return true;
  const double secondsLeft = static_cast<double>(total - rendered) / rate;
  return static_cast<double>(rendered) >= lead + 1.25 * (kRate - rate) * secondsLeft;
}

void playWhileRendering(const SongImage& song, PlatformServices& services, std::uint64_t frames,
                        const std::optional<std::string>& output, bool progress) {
  SongImage image = song;
  Engine engine;
  initEngine(engine, image, &services);
  const auto total = static_cast<std::uint32_t>(frames);
  // Holds the whole song, two floats a frame, and is sized once: playback keeps a pointer into it
  // while the render fills it, so it must not be reallocated.
  std::vector<float> buffer(2 * std::size_t{total});
  // How many frames at the start of the buffer are complete; playback reads this while the render
  // raises it.
  std::atomic<std::uint32_t> published{0};
  const driver::Playback playback{buffer.data(), total, &published};

  driver::TerminalKeys keys(0, "qQ");
  keys.start();
  // Declared after the buffer and the counter, so it is destroyed before them even when an
  // exception leaves this function.
  driver::SdlAudioOutput audio;
  StderrConsole console;
  // Waiting turns into playing or, without a device, into silent; playing may turn into stopped.
  // Silent and stopped are final, so the device is tried once.
  enum class State { kWaiting, kPlaying, kSilent, kStopped } state = State::kWaiting;
  ProgressBar bar(progress, total);
  auto showProgress = [&](std::uint64_t rendered) {
    const std::uint64_t played =
        state == State::kPlaying ? std::min<std::uint64_t>(audio.position(), total) : 0;
    const int percent = total == 0 ? 100 : static_cast<int>(rendered * 100 / total);
    bar.show(played, "  " + clock(played) + " / " + clock(total) + "  rendered " +
                         std::to_string(percent) + "%");
  };
  std::uint64_t stoppedAt = 0;
  // Keys count only during playback. The position is read before the device closes, for the
  // closing message.
  auto stopKey = [&] {
    if (state == State::kPlaying && keys.escapePressed()) {
      stoppedAt = std::min<std::uint64_t>(audio.position(), total);
      audio.close();
      state = State::kStopped;
    }
  };

  const auto started = Clock::now();
  std::uint64_t rendered = 0;
  renderChunks(engine, total, [&](const float* chunk, std::uint64_t count) {
    // The samples are copied before the count is published. The release store keeps that order for
    // a reader that loads the count with acquire, so it does not see a frame that is not yet
    // written.
    std::copy(chunk, chunk + 2 * count, buffer.begin() + static_cast<std::ptrdiff_t>(2 * rendered));
    rendered += count;
    published.store(static_cast<std::uint32_t>(rendered), std::memory_order_release);
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (state == State::kWaiting && safelyAhead(rendered, total, seconds)) {
      std::string reason;
      if (audio.startOnDevice(playback, reason)) {
        state = State::kPlaying;
      } else {
        // Ends the progress line first, so that the error does not land in it.
        if (progress) bar.finish();
        console.error("exemusic-render: no audio device (" + reason + "); rendering silently");
        state = State::kSilent;
      }
    }
    stopKey();
    showProgress(rendered);
    // Stopped, the render goes on only for the file.
    return state != State::kStopped || output.has_value();
  });
  const double renderSeconds = std::chrono::duration<double>(Clock::now() - started).count();
  // The render is done but playback may be behind it. Polling every 50 ms keeps the stop key and
  // the display alive, and a stop ends the loop through the state.
  while (state == State::kPlaying && audio.position() < total) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stopKey();
    showProgress(rendered);
  }
  audio.close();
  bar.finish();
  // A render cut short by a stop is not written as a file.
  if (output && rendered == total) writeWavFile(*output, buffer.data(), total);
  std::string played;
  if (state == State::kPlaying) played = "played " + clock(total) + "; ";
  if (state == State::kStopped) played = "stopped playing at " + clock(stoppedAt) + "; ";
  // Real-time speed is song seconds by render seconds: 60 s rendered in 4 s is 15.0x. A silent run
  // leaves the first part empty.
  std::fprintf(stderr, "%srendered %s in %.2f s (%.1fx real time)\n", played.c_str(),
               formatSongLength(static_cast<double>(rendered) / kRate).c_str(), renderSeconds,
               renderSeconds > 0 ? static_cast<double>(rendered) / kRate / renderSeconds : 0.0);
}

}  // namespace exemusic
