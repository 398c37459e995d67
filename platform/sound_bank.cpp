// Sound bank reading. Every length in a bank file is checked against the bytes actually read,
// so a corrupt file can make waves empty or the bank invalid but never read outside itself.
#include "platform/sound_bank.h"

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

struct Chunk {
  const std::uint8_t* data;
  std::size_t size;
};

// The chunks of a RIFF list body, in order; throws when one runs past the body.
std::vector<std::pair<std::string, Chunk>> chunksOf(Chunk body, const char* where) {
  std::vector<std::pair<std::string, Chunk>> chunks;
  std::size_t at = 0;
  while (at + 8 <= body.size) {
    std::string id(reinterpret_cast<const char*>(body.data + at), 4);
    std::size_t size = u32(body.data + at + 4);
    if (size > body.size - at - 8) {
      throw BankError("chunk '" + id + "' in " + where + " runs past the end of the file");
    }
    chunks.push_back({id, Chunk{body.data + at + 8, size}});
    at += 8 + size + (size & 1);  // chunks are padded to even sizes
  }
  return chunks;
}

// The body of the LIST chunk of the given type.
std::optional<Chunk> findList(const std::vector<std::pair<std::string, Chunk>>& chunks,
                              const char* type) {
  for (const auto& [id, chunk] : chunks) {
    if (id == "LIST" && chunk.size >= 4 && tagIs(chunk.data, type)) {
      return Chunk{chunk.data + 4, chunk.size - 4};
    }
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

bool isRiffForm(const std::uint8_t* bytes, std::size_t size, const char* form) {
  return size >= 12 && tagIs(bytes, "RIFF") && tagIs(bytes + 8, form);
}

}  // namespace

SoundBank readSoundFont(const std::uint8_t* bytes, std::size_t size) {
  if (!isRiffForm(bytes, size, "sfbk")) throw BankError("not a SoundFont 2 file");
  // A RIFF size past the end is taken as the end of the bytes read; the chunks inside are
  // still checked one by one.
  std::size_t riffSize = std::min<std::size_t>(u32(bytes + 4), size - 8);
  if (riffSize < 4) throw BankError("the RIFF chunk is too short");
  auto top = chunksOf(Chunk{bytes + 12, riffSize - 4}, "the file");
  std::optional<Chunk> sdta = findList(top, "sdta");
  std::optional<Chunk> pdta = findList(top, "pdta");
  if (!sdta) throw BankError("no sample data (LIST sdta)");
  if (!pdta) throw BankError("no preset data (LIST pdta)");
  std::optional<Chunk> smpl = findChunk(chunksOf(*sdta, "sdta"), "smpl");
  std::optional<Chunk> shdr = findChunk(chunksOf(*pdta, "pdta"), "shdr");
  if (!smpl) throw BankError("no sample points (smpl)");
  if (!shdr) throw BankError("no sample headers (shdr)");
  constexpr std::size_t kHeaderBytes = 46;
  if (shdr->size % kHeaderBytes != 0) {
    throw BankError("sample headers (shdr) of " + std::to_string(shdr->size) +
                    " bytes, not a multiple of 46");
  }
  std::size_t headers = shdr->size / kHeaderBytes;
  // The list closes with a terminal record named "EOS", which is no sample.
  if (headers > 0 && std::memcmp(shdr->data + (headers - 1) * kHeaderBytes, "EOS", 4) == 0) {
    --headers;
  }
  std::size_t points = smpl->size / 2;

  SoundBank bank;
  bank.format = "SoundFont 2";
  bank.declaredWaves = static_cast<std::uint32_t>(headers);
  std::size_t count = std::min(headers, kBankWaves);
  bank.waves.resize(count);
  std::vector<double> source;
  for (std::size_t h = 0; h < count; ++h) {
    const std::uint8_t* record = shdr->data + h * kHeaderBytes;
    BankWave& wave = bank.waves[h];
    wave.name.assign(reinterpret_cast<const char*>(record),
                     strnlen(reinterpret_cast<const char*>(record), 20));
    std::uint32_t start = u32(record + 20);
    std::uint32_t end = u32(record + 24);
    wave.rate = u32(record + 36);
    // A rate far outside audio rates would make the resampled wave absurdly long (or empty).
    if (start >= end || end > points || wave.rate < 1000 || wave.rate > 384000) continue;
    wave.points = end - start;
    source.resize(wave.points);
    for (std::uint32_t i = 0; i < wave.points; ++i) {
      source[i] = s16(smpl->data + 2 * (std::size_t{start} + i)) / 32768.0;
    }
    wave.frames = resampleTo44100(source.data(), source.size(), wave.rate);
  }
  return bank;
}

SoundBank scanDls(const std::uint8_t* bytes, std::size_t size) {
  SoundBank bank;
  bank.format = "DLS";
  for (std::size_t j = 0; j < size && bank.waves.size() < kBankWaves; ++j) {
    if (size - j < 4 || !tagIs(bytes + j, "data")) continue;
    if (size - j < 8) break;
    std::uint32_t length = u32(bytes + j + 4);
    if (length > size - j - 8) break;  // a declared size past the bytes read ends the scan
    BankWave wave;
    wave.rate = 22050;  // each sample is held for two frames
    wave.points = length / 2;
    wave.frames.assign(length, 0.0);
    j += 8;
    for (std::uint32_t s = 0; s < wave.points; ++s) {
      double v = s16(bytes + j) / 32768.0;
      wave.frames[2 * s] = v;
      wave.frames[2 * s + 1] = v;
      j += 2;
    }
    // The loop's own step then moves one byte past the samples: the byte right after them is
    // not looked at.
    bank.waves.push_back(std::move(wave));
  }
  bank.declaredWaves = static_cast<std::uint32_t>(bank.waves.size());
  return bank;
}

SoundBank loadSoundBank(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  try {
    bytes = readWholeFile(path);
  } catch (const std::runtime_error& e) {
    throw BankError(e.what());
  }
  try {
    if (isRiffForm(bytes.data(), bytes.size(), "sfbk")) {
      return readSoundFont(bytes.data(), bytes.size());
    }
    if (isRiffForm(bytes.data(), bytes.size(), "DLS ")) {
      return scanDls(bytes.data(), std::min(bytes.size(), kDlsReadLimit));
    }
  } catch (const BankError& e) {
    throw BankError(path + ": " + e.what());
  }
  throw BankError(path + ": not a SoundFont 2 or DLS bank");
}

}  // namespace exemusic
