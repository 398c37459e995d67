// WAV file writing.
#include "platform/wav_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>
#include <mutex>
#include <stdexcept>

namespace exemusic {
namespace {

// Temporary files that a signal must not leave behind. The paths are prepared before the
// files exist; the handler only unlinks them, puts back the action it replaced and raises the
// signal again, so the process still ends as the signal says (or the earlier handler, such as
// the player's terminal restore, runs next).
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGPIPE, SIGXFSZ};
constexpr std::size_t kCleanupSignalCount = std::size(kCleanupSignals);
constexpr std::size_t kPendingSlots = 8;

std::atomic<const char*> gPendingPaths[kPendingSlots];
struct sigaction gReplacedActions[kCleanupSignalCount];
bool gCaught[kCleanupSignalCount];
std::mutex gPendingMutex;  // guards the count and the handlers' installation
int gPendingCount = 0;

void removePendingAndRaise(int signal) {
  int savedErrno = errno;
  for (std::atomic<const char*>& slot : gPendingPaths) {
    const char* path = slot.load();
    if (path != nullptr) ::unlink(path);
  }
  for (std::size_t i = 0; i < kCleanupSignalCount; ++i) {
    if (kCleanupSignals[i] == signal) ::sigaction(signal, &gReplacedActions[i], nullptr);
  }
  ::raise(signal);  // blocked until this handler returns, then taken by the replaced action
  errno = savedErrno;
}

// Registers path for removal on a signal; returns its slot, or -1 when every slot is taken.
int addPending(const char* path) {
  std::lock_guard<std::mutex> lock(gPendingMutex);
  int slot = -1;
  for (std::size_t i = 0; i < kPendingSlots && slot < 0; ++i) {
    const char* empty = nullptr;
    if (gPendingPaths[i].compare_exchange_strong(empty, path)) slot = static_cast<int>(i);
  }
  if (slot < 0 || gPendingCount++ > 0) return slot;
  struct sigaction action {};
  action.sa_handler = removePendingAndRaise;
  sigemptyset(&action.sa_mask);
  for (int signal : kCleanupSignals) sigaddset(&action.sa_mask, signal);
  for (std::size_t i = 0; i < kCleanupSignalCount; ++i) {
    // A signal the process was started with ignored (nohup, a background job) stays ignored.
    ::sigaction(kCleanupSignals[i], nullptr, &gReplacedActions[i]);
    gCaught[i] = gReplacedActions[i].sa_handler != SIG_IGN;
    if (gCaught[i]) ::sigaction(kCleanupSignals[i], &action, nullptr);
  }
  return slot;
}

void dropPending(int slot) {
  if (slot < 0) return;
  std::lock_guard<std::mutex> lock(gPendingMutex);
  gPendingPaths[slot].store(nullptr);
  if (--gPendingCount > 0) return;
  for (std::size_t i = 0; i < kCleanupSignalCount; ++i) {
    if (gCaught[i]) ::sigaction(kCleanupSignals[i], &gReplacedActions[i], nullptr);
  }
}

}  // namespace

std::array<std::uint8_t, kWavHeaderBytes> wavHeader(std::uint32_t frames) {
  std::array<std::uint8_t, kWavHeaderBytes> h{};
  auto put = [&](std::size_t at, std::uint32_t value, int bytes) {
    for (int b = 0; b < bytes; ++b) h[at + b] = static_cast<std::uint8_t>(value >> (8 * b));
  };
  std::uint32_t dataBytes = frames * 8;
  std::memcpy(h.data(), "RIFF", 4);
  put(4, dataBytes + 36, 4);
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  put(16, 16, 4);
  put(20, 3, 2);  // IEEE float
  put(22, 2, 2);
  put(24, 44100, 4);
  put(28, 352800, 4);
  put(32, 8, 2);
  put(34, 32, 2);
  std::memcpy(h.data() + 36, "data", 4);
  put(40, dataBytes, 4);
  return h;
}

WavWriter::WavWriter(std::string path, std::uint32_t frames)
    : path_(std::move(path)), frames_(frames) {
  // A target that exists and is not a regular file (a FIFO, a device) is written in place:
  // a rename would replace the node itself with a regular file.
  struct stat target {};
  if (::stat(path_.c_str(), &target) == 0 && !S_ISREG(target.st_mode)) {
    if (S_ISDIR(target.st_mode)) fail(std::strerror(EISDIR));
    file_ = std::fopen(path_.c_str(), "wb");
  } else {
    tempPath_ = path_ + ".partial-" + std::to_string(::getpid());
    pendingSlot_ = addPending(tempPath_.c_str());
    file_ = std::fopen(tempPath_.c_str(), "wb");
  }
  if (file_ == nullptr) fail(std::strerror(errno));
  auto header = wavHeader(frames);
  if (std::fwrite(header.data(), 1, header.size(), file_) != header.size())
    fail(std::strerror(errno));
}

WavWriter::~WavWriter() {
  if (file_ != nullptr) std::fclose(file_);
  removeTemporary();
}

void WavWriter::removeTemporary() {
  if (!committed_ && !tempPath_.empty()) std::remove(tempPath_.c_str());
  dropPending(pendingSlot_);
  pendingSlot_ = -1;
}

void WavWriter::fail(const std::string& reason) {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  removeTemporary();
  throw std::runtime_error(path_ + ": " + reason);
}

void WavWriter::write(const float* frames, std::size_t count) {
  if (count != 0 && std::fwrite(frames, 8, count, file_) != count) fail(std::strerror(errno));
  written_ += count;
  // The disk starts on each MiB as it comes, so that the sync before the rename has little
  // left to wait for. Only a start: its errors, if any, are the sync's to report.
  constexpr std::uint64_t kHandOverFrames = (1u << 20) / 8;
  if (!tempPath_.empty() && written_ - handedOver_ >= kHandOverFrames) {
    if (std::fflush(file_) != 0) fail(std::strerror(errno));
    ::sync_file_range(::fileno(file_), static_cast<off_t>(kWavHeaderBytes + 8 * handedOver_),
                      static_cast<off_t>(8 * (written_ - handedOver_)), SYNC_FILE_RANGE_WRITE);
    handedOver_ = written_;
  }
}

void WavWriter::commit() {
  if (written_ != frames_)
    fail("only " + std::to_string(written_) + " of " + std::to_string(frames_) +
         " frames were written");
  // A FIFO or a device written in place has nothing to sync and nothing to rename.
  if (std::fflush(file_) != 0 || (!tempPath_.empty() && ::fsync(::fileno(file_)) != 0))
    fail(std::strerror(errno));
  if (std::fclose(file_) != 0) {
    file_ = nullptr;
    fail(std::strerror(errno));
  }
  file_ = nullptr;
  if (!tempPath_.empty() && std::rename(tempPath_.c_str(), path_.c_str()) != 0)
    fail(std::strerror(errno));
  committed_ = true;
  removeTemporary();
}

void writeWavFile(const std::string& path, const float* frames, std::uint32_t count) {
  WavWriter writer(path, count);
  writer.write(frames, count);
  writer.commit();
}

}  // namespace exemusic
