// WAV file writing.
#include "platform/wav_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace exemusic {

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
  tempPath_ = path_ + ".partial-" + std::to_string(::getpid());
  file_ = std::fopen(tempPath_.c_str(), "wb");
  if (file_ == nullptr) fail(std::strerror(errno));
  auto header = wavHeader(frames);
  if (std::fwrite(header.data(), 1, header.size(), file_) != header.size())
    fail(std::strerror(errno));
}

WavWriter::~WavWriter() {
  if (file_ != nullptr) std::fclose(file_);
  if (!committed_) std::remove(tempPath_.c_str());
}

void WavWriter::fail(const std::string& reason) {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  std::remove(tempPath_.c_str());
  throw std::runtime_error(path_ + ": " + reason);
}

void WavWriter::write(const float* frames, std::size_t count) {
  if (count != 0 && std::fwrite(frames, 8, count, file_) != count) fail(std::strerror(errno));
  written_ += count;
}

void WavWriter::commit() {
  if (written_ != frames_)
    fail("only " + std::to_string(written_) + " of " + std::to_string(frames_) +
         " frames were written");
  if (std::fflush(file_) != 0 || ::fsync(::fileno(file_)) != 0) fail(std::strerror(errno));
  if (std::fclose(file_) != 0) {
    file_ = nullptr;
    fail(std::strerror(errno));
  }
  file_ = nullptr;
  if (std::rename(tempPath_.c_str(), path_.c_str()) != 0) fail(std::strerror(errno));
  committed_ = true;
}

void writeWavFile(const std::string& path, const float* frames, std::uint32_t count) {
  WavWriter writer(path, count);
  writer.write(frames, count);
  writer.commit();
}

}  // namespace exemusic
