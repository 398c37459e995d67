// The SDL output against SDL's disk driver, which writes exactly what the device is handed, in
// real time: closing lets what the device holds play out and never cuts the song off inside it.
#include "driver/sdl_audio.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "driver/player.h"

namespace exemusic::driver {
namespace {

namespace fs = std::filesystem;

class Silent : public Console {
 public:
  using Console::write;
  void write(const char*, std::size_t) override {}
  void error(const std::string& line) override { ADD_FAILURE() << line; }
};

// SDL's disk driver as the default device while a test runs, writing to a file of its own.
class DiskDevice {
 public:
  DiskDevice()
      : file_(fs::temp_directory_path() /
              ("exemusic-sdl-audio-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".raw")) {
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", file_.c_str(), 1);
    ::unsetenv("SDL_DISKAUDIODELAY");  // paced in real time, as a device is
  }
  ~DiskDevice() {
    ::unsetenv("SDL_AUDIODRIVER");
    ::unsetenv("SDL_DISKAUDIOFILE");
    fs::remove(file_);
  }
  std::vector<float> handed() const {
    std::ifstream in(file_, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), {}};
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
  }

 private:
  fs::path file_;
};

TEST(SdlAudioOutput, ClosingPlaysOutWhatTheDeviceHoldsAndCutsNothingOff) {
  struct Case {
    const char* name;
    std::uint32_t totalFrames;
    std::uint64_t closeAt;  // the position from which on close() is called
  };
  const Case cases[] = {
      {"at the song's end", 5000, 5000},
      {"in the middle, as after Escape", 44100, 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DiskDevice disk;
    // Every frame audible, no two alike.
    std::vector<float> song(2 * std::size_t{c.totalFrames});
    for (std::size_t i = 0; i < song.size(); ++i) song[i] = static_cast<float>(i + 1) / 1e6f;
    std::atomic<std::uint32_t> rendered{c.totalFrames};
    std::uint32_t deviceFrames = 0;
    {
      SdlAudioOutput audio;
      Silent console;
      audio.start(Playback{song.data(), c.totalFrames, &rendered}, console);
      deviceFrames = audio.deviceFrames();
      ASSERT_GT(deviceFrames, 0u);
      for (int waits = 0; audio.position() < c.closeAt; ++waits) {
        ASSERT_LT(waits, 5000) << "the device does not play";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      audio.close();
    }
    // Perhaps a buffer of silence before the song (SDL plays silence until the device is
    // unpaused), then the song from its start up to a frame, then silence only, at least two
    // buffers of it: the one the device held when the song's last frame was counted as played,
    // and one to spare.
    std::vector<float> handed = disk.handed();
    const auto frame = [&](std::size_t f) { return handed.begin() + 2 * std::ptrdiff_t(f); };
    const std::size_t frames = handed.size() / 2;
    std::size_t lead = 0;
    while (lead < frames && handed[2 * lead] == 0.0f) ++lead;
    EXPECT_EQ(lead % deviceFrames, 0u);
    std::size_t songEnd = lead;
    while (songEnd < frames && songEnd - lead < c.totalFrames && handed[2 * songEnd] != 0.0f) {
      ++songEnd;
    }
    ASSERT_GE(songEnd - lead, std::min<std::uint64_t>(c.closeAt, c.totalFrames));
    EXPECT_TRUE(std::equal(frame(lead), frame(songEnd), song.begin()));
    EXPECT_TRUE(std::all_of(frame(songEnd), handed.end(), [](float s) { return s == 0.0f; }))
        << "song frames after the silence began";
    EXPECT_GE(frames, songEnd + 2 * std::size_t{deviceFrames});
  }
}

}  // namespace
}  // namespace exemusic::driver
