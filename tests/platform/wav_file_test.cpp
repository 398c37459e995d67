// WAV file writing: a FIFO or a device target is written in place, never replaced, and a
// signal that ends the process mid-write leaves no temporary file behind.
#include "platform/wav_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace exemusic {
namespace {

namespace fs = std::filesystem;

class WavFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/exemusic-wav-test-XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::vector<std::string> fileNames() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_))
      names.push_back(entry.path().filename().string());
    return names;
  }

  fs::path dir_;
};

const std::vector<float> kFrames = {0.5f, -0.5f, 0.25f, -0.25f, 1.0f, -1.0f};

TEST_F(WavFile, AFifoTargetIsWrittenInPlace) {
  const std::string fifo = path("out.wav");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A reader that is already there, so the writer's open does not wait; the pipe holds the
  // whole file, so nothing blocks before the reads below.
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  writeWavFile(fifo, kFrames.data(), 3);

  struct stat st {};
  ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
  EXPECT_EQ(fileNames(), std::vector<std::string>{"out.wav"});
  std::vector<std::uint8_t> got(1024);
  ssize_t n = ::read(reader, got.data(), got.size());
  ::close(reader);
  ASSERT_EQ(n, static_cast<ssize_t>(kWavHeaderBytes + 3 * 8));
  auto header = wavHeader(3);
  EXPECT_TRUE(std::equal(header.begin(), header.end(), got.begin()));
  EXPECT_EQ(std::memcmp(got.data() + kWavHeaderBytes, kFrames.data(), 3 * 8), 0);
}

TEST_F(WavFile, ADeviceTargetIsWrittenInPlaceAndItsErrorsReported) {
  // The null device takes everything; the full device refuses with ENOSPC. Either way the
  // node stays a character device. Making device nodes needs the privilege to do so.
  struct Case {
    const char* name;
    unsigned minor;
    const char* error;  // nullptr: the write succeeds
  };
  for (const Case& c : {Case{"null", 3, nullptr}, Case{"full", 7, "No space left on device"}}) {
    const std::string device = path(c.name);
    if (::mknod(device.c_str(), S_IFCHR | 0600, makedev(1, c.minor)) != 0)
      GTEST_SKIP() << "cannot make device nodes here";
    if (c.error == nullptr) {
      EXPECT_NO_THROW(writeWavFile(device, kFrames.data(), 3)) << c.name;
    } else {
      try {
        writeWavFile(device, kFrames.data(), 3);
        ADD_FAILURE() << c.name << ": the write did not fail";
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), device + ": " + c.error);
      }
    }
    struct stat st {};
    ASSERT_EQ(::stat(device.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << c.name << " was replaced";
    EXPECT_EQ(st.st_rdev, makedev(1, c.minor)) << c.name;
  }
  EXPECT_EQ(fileNames().size(), 2u);
}

TEST_F(WavFile, ADirectoryTargetIsRefusedBeforeAnythingIsWritten) {
  fs::create_directory(path("out.wav"));
  try {
    WavWriter writer(path("out.wav"), 3);
    ADD_FAILURE() << "a directory was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), path("out.wav") + ": Is a directory");
  }
  EXPECT_EQ(fileNames(), std::vector<std::string>{"out.wav"});
}

// Where a signal that ends the process is earlier handled too, like the player's terminal
// restore: that handler still runs after the temporary file is gone.
int gEarlierHandlerPipe = -1;
void earlierHandler(int) {
  char mark = 'h';
  (void)!::write(gEarlierHandlerPipe, &mark, 1);
}

TEST_F(WavFile, ASignalEndingTheWriteRemovesTheTemporaryFile) {
  struct Case {
    int signal;
    bool earlierHandler;
  };
  for (const Case& c : {Case{SIGINT, false}, Case{SIGTERM, false}, Case{SIGPIPE, false},
                        Case{SIGXFSZ, false}, Case{SIGINT, true}}) {
    int marks[2];
    ASSERT_EQ(::pipe(marks), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(marks[0]);
      gEarlierHandlerPipe = marks[1];
      rlimit noCore{0, 0};  // SIGXFSZ would dump core
      ::setrlimit(RLIMIT_CORE, &noCore);
      struct sigaction action {};
      action.sa_handler = c.earlierHandler ? earlierHandler : SIG_DFL;
      action.sa_flags = SA_RESETHAND;
      sigemptyset(&action.sa_mask);
      ::sigaction(c.signal, &action, nullptr);
      WavWriter writer(path("out.wav"), 1000);
      writer.write(kFrames.data(), 3);
      if (!fs::exists(path("out.wav.partial-" + std::to_string(::getpid())))) ::_exit(3);
      ::raise(c.signal);
      // With the earlier handler the signal comes once more, now with its default action.
      if (c.earlierHandler) ::raise(c.signal);
      ::_exit(4);
    }
    ::close(marks[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    char mark = 0;
    bool earlierRan = ::read(marks[0], &mark, 1) == 1;
    ::close(marks[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "signal " << c.signal << ": exit " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), c.signal);
    EXPECT_EQ(earlierRan, c.earlierHandler) << "signal " << c.signal;
    EXPECT_TRUE(fileNames().empty()) << "signal " << c.signal << " left " << fileNames()[0];
  }
}

}  // namespace
}  // namespace exemusic
