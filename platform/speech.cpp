// espeak-ng behind a speech server process. The synthesizer carries state from one call to the
// next (the same text spoken twice sounds different, and a text sounds different after another
// one), while its first synthesis in a fresh process is always the same. So no espeak call is
// ever made in the caller's process: a small single-threaded server, forked once before any
// thread exists, forks a fresh worker for every text, which initialises espeak, speaks that one
// text and exits. Each text is therefore spoken from the same pristine state, whatever was
// spoken before and in whichever run. The caller keeps what came back, once per text.
// The server loads espeak-ng when it is first asked for a text, so that songs without speech
// never load it (with the thirty libraries it pulls in, about 12 ms of every start); the small
// program links it.
#include "platform/speech.h"

#include <espeak-ng/speak_lib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/late_library.h"
#include "platform/resample.h"

namespace exemusic {
namespace {

// Ten minutes of speech at the synthesizer's rate: a longer text is cut there.
constexpr std::size_t kMostSamples = 22050 * 600;
// A worker that has not finished after this long is killed and its text gives no samples.
// Ten minutes of speech takes seconds; a short sentence a few milliseconds.
constexpr int kWorkerLimitMs = 120'000;
// The caller gives up on a server that has said nothing for longer than a worker may take.
constexpr int kServerLimitMs = kWorkerLimitMs + 30'000;
// The server's end of its socket, moved here so that every other descriptor can be closed.
constexpr int kServerFd = 3;
// An idle server exits as soon as its socket closes; one that has not after this long is killed.
constexpr int kServerStopLimitMs = 2000;

// ---- Plain descriptor I/O: whole buffers, interrupted calls retried.

bool writeAll(int fd, const void* data, std::size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    // MSG_NOSIGNAL: a peer that has gone away is an error here, not a fatal SIGPIPE.
    ssize_t n = ::send(fd, at, size, MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) n = ::write(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads exactly size bytes, giving up at end of file, on an error or when limitMs have passed
// (never, when limitMs is negative).
bool readAll(int fd, void* data, std::size_t size, int limitMs) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limitMs);
  char* at = static_cast<char*>(data);
  while (size > 0) {
    int wait = -1;
    if (limitMs >= 0) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      wait = static_cast<int>(left);
    }
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    ssize_t n = ::read(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// ---- The synthesizer's library, loaded in the server; its workers inherit it unused.

#define EXEMUSIC_ESPEAK_CALLS(X)               \
  X(espeak_Initialize, initialize)             \
  X(espeak_SetSynthCallback, setSynthCallback) \
  X(espeak_Synth, synth)                       \
  X(espeak_Synchronize, synchronize)

struct Espeak {
  EXEMUSIC_ESPEAK_CALLS(EXEMUSIC_LATE_CALL)
};

// espeak-ng's calls, or nullptr when the library cannot be loaded (its texts give no samples).
const Espeak* loadEspeak() {
#ifdef EXEMUSIC_SMALL_PLAYER
  static constexpr Espeak linked;
  return &linked;
#else
  static Espeak calls;
  static const Espeak* loaded = []() -> const Espeak* {
    std::string reason;
    void* library = openLateLibrary("libespeak-ng.so.1", reason);
    if (library == nullptr) return nullptr;
    const bool bound = true EXEMUSIC_ESPEAK_CALLS(EXEMUSIC_BIND_LATE_CALL);
    return bound ? &calls : nullptr;
  }();
  return loaded;
#endif
}

// ---- The worker: one text from a fresh synthesizer.

int collect(short* samples, int count, espeak_EVENT* events) {
  auto* out = static_cast<std::vector<std::int16_t>*>(events->user_data);
  if (samples == nullptr || count <= 0 || out == nullptr) return 0;
  if (out->size() + static_cast<std::size_t>(count) > kMostSamples) return 1;  // stop here
  out->insert(out->end(), samples, samples + count);
  return 0;
}

// Synthesizes the text and resamples it to 44100 Hz; empty when espeak fails.
std::vector<std::int16_t> synthesize(const Espeak& espeak, const std::string& ssml) {
  int rate = espeak.initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
  if (rate <= 0) return {};
  espeak.setSynthCallback(collect);
  std::vector<std::int16_t> raw;
  espeak_ERROR error = espeak.synth(ssml.c_str(), ssml.size() + 1, 0, POS_CHARACTER, 0,
                                    espeakCHARS_UTF8 | espeakSSML, nullptr, &raw);
  if (error != EE_OK || espeak.synchronize() != EE_OK) return {};
  std::vector<double> wide(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) wide[i] = raw[i] / 32768.0;
  std::vector<double> resampled = resampleTo44100(wide.data(), wide.size(), rate);
  std::vector<std::int16_t> samples(resampled.size());
  for (std::size_t i = 0; i < resampled.size(); ++i) {
    // Round to nearest (the server's mode) and keep within 16 bits: the resampler's ringing
    // can overshoot full scale.
    double v = std::nearbyint(resampled[i] * 32768.0);
    samples[i] = static_cast<std::int16_t>(v < -32768.0 ? -32768.0 : v > 32767.0 ? 32767.0 : v);
  }
  return samples;
}

// Runs in a child of the server: writes the samples to fd and exits, 0 on success.
[[noreturn]] void runWorker(const Espeak& espeak, const std::string& ssml, int fd) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() == 1) ::_exit(1);
  std::vector<std::int16_t> samples = synthesize(espeak, ssml);
  bool ok = !samples.empty() && writeAll(fd, samples.data(), samples.size() * sizeof samples[0]);
  ::_exit(ok ? 0 : 1);
}

// Forks a worker for the text and collects its samples; empty on any failure.
std::vector<std::int16_t> speakInWorker(const std::string& ssml) {
  const Espeak* espeak = loadEspeak();
  if (espeak == nullptr) return {};
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  pid_t worker = ::fork();
  if (worker < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return {};
  }
  if (worker == 0) {
    ::close(fds[0]);
    ::close(kServerFd);  // the caller must see the server's end close when the server goes
    runWorker(*espeak, ssml, fds[1]);
  }
  ::close(fds[1]);
  std::vector<char> bytes;
  bool complete = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWorkerLimitMs);
  for (;;) {
    char chunk[65536];
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    ssize_t n = ::read(fds[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    if (n == 0) {
      complete = true;
      break;
    }
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  ::close(fds[0]);
  if (!complete) ::kill(worker, SIGKILL);
  int status = 0;
  while (::waitpid(worker, &status, 0) < 0 && errno == EINTR) {
  }
  if (!complete || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      bytes.size() % sizeof(std::int16_t) != 0) {
    return {};
  }
  std::vector<std::int16_t> samples(bytes.size() / sizeof(std::int16_t));
  std::memcpy(samples.data(), bytes.data(), bytes.size());
  return samples;
}

// ---- The server: requests in, samples out, until its caller goes.

// Request: u64 length, then the text. Reply: u64 sample count, then the samples.
[[noreturn]] void runServer() {
  // Nothing of the caller's process is wanted here: only its socket and stderr (espeak's
  // complaints). Keeping other descriptors would hold the caller's pipes open.
  int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    ::dup2(null, 0);
    ::dup2(null, 1);
  }
  ::syscall(SYS_close_range, kServerFd + 1, ~0U, 0);
  // Interrupts reach the caller, and the server ends when the caller does; whatever the caller
  // installed for its own terminal is not for this process.
  ::signal(SIGINT, SIG_IGN);
  ::signal(SIGQUIT, SIG_IGN);
  ::signal(SIGTSTP, SIG_IGN);
  ::signal(SIGTERM, SIG_DFL);
  ::signal(SIGHUP, SIG_DFL);
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGCHLD, SIG_DFL);  // the workers must be waited for
  // The caller may have been in the render mode; resampling and rounding want the default.
  _mm_setcsr(0x1F80);
  for (;;) {
    std::uint64_t length = 0;
    if (!readAll(kServerFd, &length, sizeof length, -1)) ::_exit(0);
    std::string ssml(length, '\0');
    if (!readAll(kServerFd, ssml.data(), length, -1)) ::_exit(0);
    std::vector<std::int16_t> samples = speakInWorker(ssml);
    std::uint64_t count = samples.size();
    if (!writeAll(kServerFd, &count, sizeof count) ||
        !writeAll(kServerFd, samples.data(), samples.size() * sizeof samples[0])) {
      ::_exit(0);
    }
  }
}

// Waits a bounded time for a child to end, then ends it.
void reap(pid_t child, int limitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  for (;;) {
    pid_t done = ::waitpid(child, nullptr, WNOHANG);
    if (done == child || (done < 0 && errno != EINTR)) return;
    if (std::chrono::steady_clock::now() >= deadline) break;
    // A server told to end is gone within a fraction of a millisecond: every program's exit
    // waits for it, so it is looked for often.
    ::usleep(100);
  }
  ::kill(child, SIGKILL);
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
}

class SpeechServer {
 public:
  // Never destroyed: it is still there for the exit handler that ends the server.
  static SpeechServer& instance() {
    static SpeechServer* server = new SpeechServer;
    return *server;
  }

  void start() {
    std::lock_guard<std::mutex> call(mutex_);
    if (state_ == State::kStopped) launch();
  }

  std::vector<std::int16_t> speak(const std::string& ssml) {
    std::lock_guard<std::mutex> call(mutex_);
    auto cached = cache_.find(ssml);
    if (cached != cache_.end()) return cached->second;
    if (state_ == State::kStopped) launch();
    std::vector<std::int16_t> samples = ask(ssml);
    cache_.emplace(ssml, samples);
    return samples;
  }

  // With no other thread in a conversation, the server waits for a request: closing the
  // socket makes it exit at once.
  void stop() {
    std::unique_lock<std::mutex> call(mutex_, std::try_to_lock);
    if (!call.owns_lock() || state_ != State::kRunning) return;
    ::close(fd_);
    fd_ = -1;
    reap(server_, kServerStopLimitMs);
    server_ = -1;
    state_ = State::kStopped;
  }

 private:
  enum class State { kStopped, kRunning, kFailed };

  SpeechServer() = default;

  void launch() {
    state_ = State::kFailed;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
    // The server's death signal follows the thread that forks it: only the main thread lives
    // as long as the process.
    bool mainThread = ::getpid() == static_cast<pid_t>(::syscall(SYS_gettid));
    pid_t parent = ::getpid();
    pid_t server = ::fork();
    if (server < 0) {
      ::close(fds[0]);
      ::close(fds[1]);
      return;
    }
    if (server == 0) {
      if (mainThread) ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(0);
      // dup2 clears close-on-exec, which does not matter: the server never executes anything.
      // The caller's end must not stay open here, or the server would never see it close.
      if (fds[0] != kServerFd) ::close(fds[0]);
      if (fds[1] != kServerFd) {
        if (::dup2(fds[1], kServerFd) < 0) ::_exit(1);
        ::close(fds[1]);
      }
      runServer();
    }
    ::close(fds[1]);
    fd_ = fds[0];
    server_ = server;
    state_ = State::kRunning;
    // A program that exits normally ends its server and waits for it: no process of ours is
    // left behind, not even as a zombie for whoever inherits it.
    static const bool stopAtExit = std::atexit([] { instance().stop(); }) == 0;
    (void)stopAtExit;
  }

  std::vector<std::int16_t> ask(const std::string& ssml) {
    if (state_ != State::kRunning) return {};
    std::uint64_t length = ssml.size();
    std::uint64_t count = 0;
    std::vector<std::int16_t> samples;
    bool ok = writeAll(fd_, &length, sizeof length) && writeAll(fd_, ssml.data(), ssml.size()) &&
              readAll(fd_, &count, sizeof count, kServerLimitMs) &&
              count <= kMostSamples * 4;  // far beyond what the worker can give
    if (ok) {
      samples.resize(count);
      ok = readAll(fd_, samples.data(), count * sizeof samples[0], kServerLimitMs);
    }
    if (ok) return samples;
    // The conversation is out of step or the server has gone: end it for good.
    ::close(fd_);
    fd_ = -1;
    reap(server_, 0);
    server_ = -1;
    state_ = State::kFailed;
    return {};
  }

  std::mutex mutex_;  // one caller at a time; guards everything below
  std::map<std::string, std::vector<std::int16_t>> cache_;
  State state_ = State::kStopped;
  int fd_ = -1;
  pid_t server_ = -1;
};

}  // namespace

void startSpeechServer() {
  SpeechServer::instance().start();
}

std::vector<std::int16_t> synthesizeSsml(const std::string& ssml) {
  return SpeechServer::instance().speak(ssml);
}

}  // namespace exemusic
