// Sound bank reading. Every length in a bank file is checked against the bytes it has, so a
// corrupt file can make waves empty or the bank invalid but never read outside itself; and
// the frames its headers ask for are bounded before any sample is read.
#include "platform/sound_bank.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/file_read.h"
#include "platform/resample.h"

namespace exemusic {
namespace {

std::uint32_t u32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}
std::int16_t s16(const std::uint8_t* p) {
  return static_cast<std::int16_t>(std::uint16_t{p[0]} | std::uint16_t(p[1] << 8));
}
bool tagIs(const std::uint8_t* p, const char* tag) {
  return std::memcmp(p, tag, 4) == 0;
}

// A file opened once and read at offsets, so that only the bytes asked for are read.
class FileBankBytes : public BankBytes {
 public:
  FileBankBytes(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~FileBankBytes() override { ::close(fd_); }
  FileBankBytes(const FileBankBytes&) = delete;
  FileBankBytes& operator=(const FileBankBytes&) = delete;

  std::uint64_t size() const override { return size_; }
  void read(std::uint64_t offset, std::size_t length, std::uint8_t* out) const override {
    while (length > 0) {
      ssize_t got = ::pread(fd_, out, length, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw BankError(std::string("cannot read: ") + std::strerror(errno));
      // The file was cut short since it was opened.
      if (got == 0)
        throw BankError("cannot read: the file ends before byte " + std::to_string(offset));
      out += got;
      offset += static_cast<std::uint64_t>(got);
      length -= static_cast<std::size_t>(got);
    }
  }

 private:
  int fd_;
  std::uint64_t size_;
};

// Bytes read whole from a file that has no offsets, kept as long as the bank.
class OwnedBankBytes : public BankBytes {
 public:
  explicit OwnedBankBytes(std::vector<std::uint8_t> bytes)
      : bytes_(std::move(bytes)), view_(bytes_.data(), bytes_.size()) {}
  std::uint64_t size() const override { return view_.size(); }
  void read(std::uint64_t offset, std::size_t length, std::uint8_t* out) const override {
    view_.read(offset, length, out);
  }

 private:
  std::vector<std::uint8_t> bytes_;
  MemoryBankBytes view_;
};

// A body of bytes: where it starts in the bank and how long it is.
struct Chunk {
  std::uint64_t at;
  std::uint64_t size;
};

// The chunks of a RIFF list body, in order, reading only their 8-byte heads; throws when one
// runs past the body.
std::vector<std::pair<std::string, Chunk>> chunksOf(const BankBytes& bytes, Chunk body,
                                                    const char* where) {
  std::vector<std::pair<std::string, Chunk>> chunks;
  std::uint64_t at = 0;
  while (at + 8 <= body.size) {
    std::uint8_t head[8];
    bytes.read(body.at + at, 8, head);
    std::string id(reinterpret_cast<const char*>(head), 4);
    std::uint64_t size = u32(head + 4);
    if (size > body.size - at - 8) {
      throw BankError("chunk '" + id + "' in " + where + " runs past the end of the file");
    }
    chunks.push_back({id, Chunk{body.at + at + 8, size}});
    at += 8 + size + (size & 1);  // chunks are padded to even sizes
  }
  return chunks;
}

// The body of the LIST chunk of the given type.
std::optional<Chunk> findList(const BankBytes& bytes,
                              const std::vector<std::pair<std::string, Chunk>>& chunks,
                              const char* type) {
  for (const auto& [id, chunk] : chunks) {
    if (id != "LIST" || chunk.size < 4) continue;
    std::uint8_t form[4];
    bytes.read(chunk.at, 4, form);
    if (tagIs(form, type)) return Chunk{chunk.at + 4, chunk.size - 4};
  }
  return std::nullopt;
}

std::optional<Chunk> findChunk(const std::vector<std::pair<std::string, Chunk>>& chunks,
                               const char* id) {
  for (const auto& [name, chunk] : chunks) {
    if (name == id) return chunk;
  }
  return std::nullopt;
}

bool isRiffForm(const BankBytes& bytes, const char* form) {
  if (bytes.size() < 12) return false;
  std::uint8_t head[12];
  bytes.read(0, 12, head);
  return tagIs(head, "RIFF") && tagIs(head + 8, form);
}

// Rejects a bank whose table would give more frames than a wave or a bank may have, before
// anything is resampled.
void checkFrameLimits(const SoundBank& bank) {
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < bank.waves.size(); ++i) {
    const BankWave& wave = bank.waves[i];
    const std::string where = "wave " + std::to_string(i) + ": ";
    if (wave.length > kWaveFrameLimit) {
      std::string source = bank.kind == SoundBank::Kind::kSoundFont
                               ? std::to_string(wave.points) + " points at " +
                                     std::to_string(wave.rate) + " Hz give "
                               : "gives ";
      throw BankError(where + source + std::to_string(wave.length) +
                      " frames at 44100 Hz, more than the " + std::to_string(kWaveFrameLimit) +
                      " a wave may have");
    }
    total += wave.length;
    if (total > kBankFrameLimit) {
      throw BankError(where + "the waves up to this one give " + std::to_string(total) +
                      " frames at 44100 Hz, more than the " + std::to_string(kBankFrameLimit) +
                      " a bank may have");
    }
  }
}

// Every wave's frames read into the bank, which then needs its bytes no more.
SoundBank fillFrames(SoundBank bank) {
  for (std::size_t i = 0; i < bank.waves.size(); ++i) bank.waves[i].frames = bank.waveFrames(i);
  bank.bytes.reset();
  return bank;
}

}  // namespace

void MemoryBankBytes::read(std::uint64_t offset, std::size_t length, std::uint8_t* out) const {
  if (offset > size_ || length > size_ - offset) {
    throw BankError("cannot read: the bytes end before byte " + std::to_string(offset + length));
  }
  if (length != 0) std::memcpy(out, bytes_ + offset, length);
}

std::shared_ptr<const BankBytes> openBankFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw BankError(path + ": cannot read: " + std::strerror(errno));
  struct stat status {};
  if (::fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
    int error = S_ISDIR(status.st_mode) ? EISDIR : errno;
    ::close(fd);
    throw BankError(path + ": cannot read: " + std::strerror(error));
  }
  if (S_ISREG(status.st_mode)) {
    return std::make_shared<FileBankBytes>(fd, static_cast<std::uint64_t>(status.st_size));
  }
  ::close(fd);
  try {
    return std::make_shared<OwnedBankBytes>(readWholeFile(path));
  } catch (const std::runtime_error& e) {
    throw BankError(e.what());
  }
}

std::vector<double> SoundBank::waveFrames(std::size_t index) const {
  if (index >= waves.size()) return {};
  const BankWave& wave = waves[index];
  if (bytes == nullptr) return wave.frames;
  if (wave.points == 0 && kind == Kind::kSoundFont) return {};
  std::vector<std::uint8_t> raw(2 * std::size_t{wave.points});
  try {
    bytes->read(wave.offset, raw.size(), raw.data());
  } catch (const BankError& e) {
    throw BankError((source.empty() ? "" : source + ": ") + "wave " + std::to_string(index) + ": " +
                    e.what());
  }
  if (kind == Kind::kDls) {
    // Each sample is held for two frames; an odd last byte leaves a silent frame.
    std::vector<double> frames(wave.length, 0.0);
    for (std::uint32_t s = 0; s < wave.points; ++s) {
      double v = s16(raw.data() + 2 * std::size_t{s}) / 32768.0;
      frames[2 * std::size_t{s}] = v;
      frames[2 * std::size_t{s} + 1] = v;
    }
    return frames;
  }
  std::vector<double> points(wave.points);
  for (std::uint32_t i = 0; i < wave.points; ++i) {
    points[i] = s16(raw.data() + 2 * std::size_t{i}) / 32768.0;
  }
  raw = {};
  return resampleTo44100(points.data(), points.size(), wave.rate);
}

SoundBank readSoundFontHeaders(std::shared_ptr<const BankBytes> bytes) {
  if (!isRiffForm(*bytes, "sfbk")) throw BankError("not a SoundFont 2 file");
  // A RIFF size past the end is taken as the end of the bytes read; the chunks inside are
  // still checked one by one.
  std::uint8_t sizeField[4];
  bytes->read(4, 4, sizeField);
  std::uint64_t riffSize = std::min<std::uint64_t>(u32(sizeField), bytes->size() - 8);
  if (riffSize < 4) throw BankError("the RIFF chunk is too short");
  auto top = chunksOf(*bytes, Chunk{12, riffSize - 4}, "the file");
  std::optional<Chunk> sdta = findList(*bytes, top, "sdta");
  std::optional<Chunk> pdta = findList(*bytes, top, "pdta");
  if (!sdta) throw BankError("no sample data (LIST sdta)");
  if (!pdta) throw BankError("no preset data (LIST pdta)");
  std::optional<Chunk> smpl = findChunk(chunksOf(*bytes, *sdta, "sdta"), "smpl");
  std::optional<Chunk> shdr = findChunk(chunksOf(*bytes, *pdta, "pdta"), "shdr");
  if (!smpl) throw BankError("no sample points (smpl)");
  if (!shdr) throw BankError("no sample headers (shdr)");
  constexpr std::size_t kHeaderBytes = 46;
  if (shdr->size % kHeaderBytes != 0) {
    throw BankError("sample headers (shdr) of " + std::to_string(shdr->size) +
                    " bytes, not a multiple of 46");
  }
  std::size_t headers = shdr->size / kHeaderBytes;
  // Only the headers the table takes are read, and the terminal record named "EOS", which
  // closes the list and is no sample.
  std::size_t count = std::min(headers, kBankWaves);
  std::vector<std::uint8_t> records(count * kHeaderBytes);
  bytes->read(shdr->at, records.size(), records.data());
  if (headers > 0) {
    std::uint8_t last[4];
    bytes->read(shdr->at + (headers - 1) * kHeaderBytes, 4, last);
    if (std::memcmp(last, "EOS", 4) == 0) {
      --headers;
      count = std::min(headers, kBankWaves);
    }
  }
  std::uint64_t points = smpl->size / 2;

  SoundBank bank;
  bank.kind = SoundBank::Kind::kSoundFont;
  bank.format = "SoundFont 2";
  bank.declaredWaves = static_cast<std::uint32_t>(headers);
  bank.waves.resize(count);
  for (std::size_t h = 0; h < count; ++h) {
    const std::uint8_t* record = records.data() + h * kHeaderBytes;
    BankWave& wave = bank.waves[h];
    wave.name.assign(reinterpret_cast<const char*>(record),
                     strnlen(reinterpret_cast<const char*>(record), 20));
    std::uint32_t start = u32(record + 20);
    std::uint32_t end = u32(record + 24);
    wave.rate = u32(record + 36);
    // A rate far outside audio rates would make the resampled wave absurdly long (or empty).
    if (start >= end || end > points || wave.rate < 1000 || wave.rate > 384000) continue;
    wave.points = end - start;
    wave.offset = smpl->at + 2 * std::uint64_t{start};
    // The resampler gives the points times 44100 / rate, rounded.
    wave.length = wave.rate == 44100
                      ? wave.points
                      : (std::uint64_t{wave.points} * 44100 + wave.rate - 1) / wave.rate;
  }
  checkFrameLimits(bank);
  bank.bytes = std::move(bytes);
  return bank;
}

SoundBank scanDlsHeaders(std::shared_ptr<const BankBytes> bytes, std::uint64_t size) {
  SoundBank bank;
  bank.kind = SoundBank::Kind::kDls;
  bank.format = "DLS";
  // The scan looks at every byte outside the waves' samples, through a window read a piece at
  // a time.
  constexpr std::uint64_t kWindow = 65536;
  std::vector<std::uint8_t> window;
  std::uint64_t windowAt = 0;
  auto look = [&](std::uint64_t at, std::size_t count) -> const std::uint8_t* {
    if (at < windowAt || at + count > windowAt + window.size()) {
      windowAt = at;
      window.resize(std::min(kWindow, size - at));
      bytes->read(at, window.size(), window.data());
    }
    return window.data() + (at - windowAt);
  };
  for (std::uint64_t j = 0; j < size && bank.waves.size() < kBankWaves; ++j) {
    if (size - j < 4 || !tagIs(look(j, 4), "data")) continue;
    if (size - j < 8) break;
    std::uint32_t length = u32(look(j + 4, 4));
    if (length > size - j - 8) break;  // a declared size past the bytes read ends the scan
    BankWave wave;
    wave.rate = 22050;  // each sample is held for two frames
    wave.points = length / 2;
    wave.offset = j + 8;
    wave.length = length;
    // The loop's own step then moves one byte past the samples: the byte right after them is
    // not looked at.
    j += 8 + 2 * std::uint64_t{wave.points};
    bank.waves.push_back(std::move(wave));
  }
  bank.declaredWaves = static_cast<std::uint32_t>(bank.waves.size());
  checkFrameLimits(bank);
  bank.bytes = std::move(bytes);
  return bank;
}

SoundBank readSoundFont(const std::uint8_t* bytes, std::size_t size) {
  return fillFrames(readSoundFontHeaders(std::make_shared<MemoryBankBytes>(bytes, size)));
}

SoundBank scanDls(const std::uint8_t* bytes, std::size_t size) {
  return fillFrames(scanDlsHeaders(std::make_shared<MemoryBankBytes>(bytes, size), size));
}

SoundBank loadSoundBank(const std::string& path) {
  std::shared_ptr<const BankBytes> bytes = openBankFile(path);
  try {
    SoundBank bank;
    if (isRiffForm(*bytes, "sfbk")) {
      bank = readSoundFontHeaders(bytes);
#ifndef EXEMUSIC_SMALL_PLAYER  // which reads the system bank, a SoundFont, and no DLS bank
    } else if (isRiffForm(*bytes, "DLS ")) {
      bank = scanDlsHeaders(bytes, std::min<std::uint64_t>(bytes->size(), kDlsReadLimit));
#endif
    } else {
      throw BankError("not a SoundFont 2 or DLS bank");
    }
    bank.source = path;
    return bank;
  } catch (const BankError& e) {
    throw BankError(path + ": " + e.what());
  }
}

}  // namespace exemusic
