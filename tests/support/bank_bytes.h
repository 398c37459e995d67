// Small RIFF files built byte by byte: SoundFont 2 and DLS banks for the bank tests and the
// fuzz seed corpus.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace exemusic::testing {

using Bytes = std::vector<std::uint8_t>;

inline void put(Bytes& b, const std::string& text) {
  b.insert(b.end(), text.begin(), text.end());
}
// Low byte first, as RIFF stores its numbers, whatever the host's byte order.
inline void put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void put16(Bytes& b, std::int16_t v) {
  b.push_back(static_cast<std::uint8_t>(v & 0xFF));
  b.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}
// The size field counts the body alone, not the id, itself or the pad byte: a 3-byte body is
// stored with size 3 but takes 12 bytes.
inline Bytes chunk(const std::string& id, const Bytes& body) {
  Bytes b;
  put(b, id);
  put32(b, static_cast<std::uint32_t>(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  if (body.size() % 2) b.push_back(0);
  return b;
}
// The type is written into the body, so the chunk's size includes its four bytes.
inline Bytes list(const std::string& type, const std::vector<Bytes>& chunks) {
  Bytes body;
  put(body, type);
  for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
  return chunk("LIST", body);
}
inline Bytes riff(const std::string& form, const std::vector<Bytes>& chunks) {
  Bytes body;
  put(body, form);
  for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
  return chunk("RIFF", body);
}
inline Bytes dataChunk(const std::vector<std::int16_t>& samples) {
  Bytes body;
  for (std::int16_t s : samples) put16(body, s);
  return chunk("data", body);
}

// A SoundFont with three sample headers and the terminal record.
inline Bytes soundFont(std::uint32_t badEnd = 150) {
  Bytes smpl;
  // A ramp from -15000 to 14800 in steps of 200: every point differs, so a sample's values show
  // where it was cut from.
  for (int i = 0; i < 150; ++i) put16(smpl, static_cast<std::int16_t>(i * 200 - 15000));
  Bytes shdr;
  auto header = [&](const std::string& name, std::uint32_t start, std::uint32_t end,
                    std::uint32_t rate) {
    // The name field is 20 bytes, padded with zeros; a longer name would be copied past its end.
    Bytes record(20, 0);
    std::copy(name.begin(), name.end(), record.begin());
    put32(record, start);
    put32(record, end);
    // The loop points repeat start and end, so the loop spans the whole sample. Each record comes
    // to 46 bytes.
    put32(record, start);
    put32(record, end);
    put32(record, rate);
    record.push_back(60);
    record.push_back(0);
    put16(record, 0);
    put16(record, 1);
    shdr.insert(shdr.end(), record.begin(), record.end());
  };
  header("Slow", 0, 100, 22050);
  header("Native", 100, 150, 44100);
  // With the default badEnd of 150 the end is 151, one past the 150 points in smpl.
  header("Broken", 140, badEnd + 1, 44100);
  header("Crawl", 0, 150, 1);
  header("EOS", 0, 0, 0);
  return riff("sfbk", {list("INFO", {chunk("ifil", Bytes{2, 0, 1, 0})}),
                       list("sdta", {chunk("smpl", smpl)}),
                       list("pdta", {chunk("phdr", Bytes(38, 0)), chunk("shdr", shdr)})});
}

}  // namespace exemusic::testing
