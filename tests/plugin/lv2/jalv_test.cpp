// The plugin in a real host: a JACK server on its dummy driver, the plugin in jalv as a JACK
// client with a song chosen through saved state, notes from jack_midiseq, the outputs recorded by
// jack_rec; the recording must sound at the notes' pitch. Skipped, with the reason, where no JACK
// server can start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/plugin/lv2/lv2_host.h"
#include "tests/plugin/lv2/tone.h"

extern char** environ;

namespace exemusic::testing {
namespace {

namespace fs = std::filesystem;

// A process of the test's own, ended by its id.
class Child {
 public:
  Child(std::vector<std::string> argv, const std::string& log) {
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    // Its input stays open while it runs: jalv ends at the end of its input.
    int input[2];
    if (::pipe(input) != 0) return;
    stdin_ = input[1];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_addclose(&actions, input[1]);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
  }
  ~Child() {
    stop();
    if (stdin_ >= 0) ::close(stdin_);
  }
  bool running() {
    if (pid_ <= 0) return false;
    int status;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    return true;
  }
  // Waits for it to end by itself; true when it exited with 0.
  bool wait() {
    if (pid_ <= 0) return false;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 100 && running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (running()) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
};

int run(const std::string& command) {
  int status = std::system((command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string readText(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Polls a condition a bounded number of times: servers and clients take a moment to appear.
template <typename Condition>
bool eventually(Condition condition, int tries = 100) {
  for (int i = 0; i < tries; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// 32-bit float or 16/24-bit integer WAV, as jack_rec writes it through libsndfile.
std::vector<float> leftChannel(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> b((std::istreambuf_iterator<char>(in)), {});
  std::vector<float> out;
  std::size_t at = 12;
  int channels = 0, bits = 0, format = 0;
  while (at + 8 <= b.size()) {
    std::uint32_t size;
    std::memcpy(&size, &b[at + 4], 4);
    if (std::memcmp(&b[at], "fmt ", 4) == 0) {
      std::uint16_t f, c, bps;
      std::memcpy(&f, &b[at + 8], 2);
      std::memcpy(&c, &b[at + 10], 2);
      std::memcpy(&bps, &b[at + 22], 2);
      format = f, channels = c, bits = bps;
    } else if (std::memcmp(&b[at], "data", 4) == 0 && channels > 0) {
      const std::size_t frameBytes = static_cast<std::size_t>(channels * bits / 8);
      for (std::size_t p = at + 8; p + frameBytes <= std::min(b.size(), at + 8 + size);
           p += frameBytes) {
        if (bits == 32 && (format == 3 || format == 0xFFFE)) {
          float v;
          std::memcpy(&v, &b[p], 4);
          out.push_back(v);
        } else if (bits == 16) {
          std::int16_t v;
          std::memcpy(&v, &b[p], 2);
          out.push_back(static_cast<float>(v) / 32768.0f);
        } else if (bits == 24) {
          std::int32_t v =
              (static_cast<std::uint8_t>(b[p]) << 8 | static_cast<std::uint8_t>(b[p + 1]) << 16 |
               static_cast<std::uint8_t>(b[p + 2]) << 24) >>
              8;
          out.push_back(static_cast<float>(v) / 8388608.0f);
        } else if (bits == 32) {
          std::int32_t v;
          std::memcpy(&v, &b[p], 4);
          out.push_back(static_cast<float>(v) / 2147483648.0f);
        }
      }
    }
    at += 8 + size + (size & 1);
  }
  return out;
}

TEST(Jalv, PluginSoundsAtTheNotesPitchInJack) {
  const fs::path dir = fs::temp_directory_path() / ("exemusic-jalv-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string server = "exemusic-test-" + std::to_string(::getpid());
  ::setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
  ::setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
  ::setenv("LV2_PATH", EXEMUSIC_LV2_DIR, 1);

  // The song, chosen through a saved state that jalv loads; it lies in the state's folder, as a
  // project's files do (lilv links files from elsewhere into the folder when it saves).
  fs::create_directories(dir / "state");
  const std::string song = (dir / "state" / "triangle.exsong").string();
  {
    std::vector<std::uint8_t> bytes = toneSong();
    std::ofstream(song, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    LilvWorldFixture lilv;
    PluginHost host(lilv);
    ASSERT_TRUE(host.ok());
    host.chooseSong(song);
    LilvState* state = lilv_state_new_from_instance(
        lilv.plugin(), host.instance(), host.urids().feature(), nullptr, nullptr, nullptr,
        (dir / "state").c_str(),
        [](const char*, void*, std::uint32_t*, std::uint32_t*) -> const void* { return nullptr; },
        nullptr, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, host.features());
    ASSERT_NE(state, nullptr);
    ASSERT_EQ(lilv_state_save(lilv.world(), host.urids().feature(), host.urids().unmapFeature(),
                              state, nullptr, (dir / "state").c_str(), "state.ttl"),
              0);
    lilv_state_free(state);
  }

  Child jackd({"jackd", "-n", server, "-d", "dummy", "-r", "44100", "-p", "256"},
              (dir / "jackd.log").string());
  if (!eventually([&] { return run("jack_lsp") == 0; }, 50)) {
    GTEST_SKIP() << "no JACK server could start here: " << readText((dir / "jackd.log").string());
  }
  Child jalv(
      {"jalv", "-n", "exemusic", "-x", "-l", (dir / "state").string(), "urn:exemusic:instrument"},
      (dir / "jalv.log").string());
  ASSERT_TRUE(eventually([&] { return run("jack_lsp exemusic:out_left | grep -q out_left") == 0; }))
      << readText((dir / "jalv.log").string());
  // Key 69 (440 Hz) held for 1.5 s of every 2 s.
  Child seq({"jack_midiseq", "notes", "88200", "0", "69", "66150"}, (dir / "seq.log").string());
  ASSERT_TRUE(eventually([&] { return run("jack_lsp notes:out | grep -q notes") == 0; }));
  ASSERT_EQ(run("jack_connect notes:out exemusic:control"), 0);
  const std::string wav = (dir / "recorded.wav").string();
  Child rec({"jack_rec", "-f", wav, "-d", "3", "exemusic:out_left", "exemusic:out_right"},
            (dir / "rec.log").string());
  EXPECT_TRUE(rec.wait()) << readText((dir / "rec.log").string());
  seq.stop();
  jalv.stop();
  jackd.stop();

  // The song came from its file, through the state's path.
  const std::string jalvSaid = readText((dir / "jalv.log").string());
  EXPECT_EQ(jalvSaid.find("error"), std::string::npos)
      << jalvSaid << readText((dir / "state" / "state.ttl").string());

  const std::vector<float> left = leftChannel(wav);
  ASSERT_GT(left.size(), 44100u) << readText((dir / "jalv.log").string());
  // The note held (1.5 s of every 2 s): the longest run of 50 ms blocks above half the loudest
  // block's level; its middle half second is measured, away from its start and its end.
  constexpr std::size_t kBlock = 2205;
  std::vector<double> levels;
  for (std::size_t at = 0; at + kBlock <= left.size(); at += kBlock) {
    levels.push_back(levelOf(left, at, at + kBlock));
  }
  const double loudestBlock = *std::max_element(levels.begin(), levels.end());
  std::size_t runStart = 0, runLength = 0;
  for (std::size_t b = 0; b < levels.size();) {
    std::size_t e = b;
    while (e < levels.size() && levels[e] > loudestBlock / 2) ++e;
    if (e - b > runLength) runStart = b, runLength = e - b;
    b = e + 1;
  }
  ASSERT_GE(runLength, 12u) << "no note held for 0.6 s";
  const std::size_t middle = (runStart + runLength / 2) * kBlock;
  const std::size_t loudest = middle - 11025;
  const double hz = pitchOf(left, loudest, loudest + 22050, 44100);
  EXPECT_NEAR(cents(hz, 440.0), 0.0, 1.0) << hz << " Hz";
  fs::remove_all(dir);
}

}  // namespace
}  // namespace exemusic::testing
