// WAV files of 32-bit float stereo at 44100 Hz, written whole or not at all: the frames go to
// a temporary file beside the target, which replaces the target only when complete. The
// temporary file is removed on failure and when SIGINT, SIGTERM, SIGPIPE or SIGXFSZ ends the
// process. An existing target that is not a regular file (a FIFO, a device) is written in
// place instead, never replaced.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

namespace exemusic {

inline constexpr std::size_t kWavHeaderBytes = 44;

// The 44-byte header for `frames` frames of float stereo at 44100 Hz.
std::array<std::uint8_t, kWavHeaderBytes> wavHeader(std::uint32_t frames);

class WavWriter {
 public:
  // Opens a temporary file next to path (or path itself when it is a FIFO or a device) for
  // `frames` frames; throws std::runtime_error ("PATH: reason") when it cannot.
  WavWriter(std::string path, std::uint32_t frames);
  ~WavWriter();  // removes the temporary file unless commit() succeeded
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  // Appends interleaved frames; throws on a write error.
  void write(const float* frames, std::size_t count);
  // Checks that every announced frame was written, flushes and renames over the target (or,
  // written in place, closes it).
  void commit();

 private:
  [[noreturn]] void fail(const std::string& reason);
  void removeTemporary();
  std::string path_;
  std::string tempPath_;  // empty when the target is written in place
  int pendingSlot_ = -1;  // the temporary file's registration for removal on a signal
  std::FILE* file_ = nullptr;
  std::uint32_t frames_;
  std::uint64_t written_ = 0;
  std::uint64_t handedOver_ = 0;  // frames whose writeback to the disk has been started
  bool committed_ = false;
};

// Writes a whole file at once.
void writeWavFile(const std::string& path, const float* frames, std::uint32_t count);

}  // namespace exemusic
