// Small RIFF, SoundFont 2 and DLS files built byte by byte for the bank tests and the fuzz seed
// corpus.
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
inline void put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void put16(Bytes& b, std::int16_t v) {
  b.push_back(static_cast<std::uint8_t>(v & 0xFF));
  b.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}
inline Bytes chunk(const std::string& id, const Bytes& body) {
  Bytes b;
  put(b, id);
  put32(b, static_cast<std::uint32_t>(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  if (body.size() % 2) b.push_back(0);
  return b;
}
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

struct SampleHeader {
  std::string name;
  std::uint32_t start;
  std::uint32_t end;
  std::uint32_t rate;
};

// A SoundFont with the given sample points and headers, closed by the terminal record.
inline Bytes soundFontFile(const Bytes& points, const std::vector<SampleHeader>& headers) {
  Bytes shdr;
  auto record = [&](const SampleHeader& h) {
    Bytes r(20, 0);
    std::copy(h.name.begin(), h.name.end(), r.begin());
    put32(r, h.start);
    put32(r, h.end);
    put32(r, h.start);
    put32(r, h.end);
    put32(r, h.rate);
    r.push_back(60);
    r.push_back(0);
    put16(r, 0);
    put16(r, 1);
    shdr.insert(shdr.end(), r.begin(), r.end());
  };
  for (const SampleHeader& h : headers) record(h);
  record({"EOS", 0, 0, 0});
  return riff("sfbk", {list("INFO", {chunk("ifil", Bytes{2, 0, 1, 0})}),
                       list("sdta", {chunk("smpl", points)}),
                       list("pdta", {chunk("phdr", Bytes(38, 0)), chunk("shdr", shdr)})});
}

// A SoundFont with three sample headers and the terminal record; the third ends at badEnd.
inline Bytes soundFont(std::uint32_t badEnd = 150) {
  Bytes smpl;
  for (int i = 0; i < 150; ++i) put16(smpl, static_cast<std::int16_t>(i * 200 - 15000));
  return soundFontFile(smpl, {{"Slow", 0, 100, 22050},
                              {"Native", 100, 150, 44100},
                              {"Broken", 140, badEnd + 1, 44100},
                              {"Crawl", 0, 150, 1}});
}

// A SoundFont whose every header covers all its `points` silent points at `rate` Hz.
inline Bytes greedySoundFont(std::uint32_t points, std::uint32_t rate, int headers) {
  return soundFontFile(Bytes(2 * std::size_t{points}, 0),
                       std::vector<SampleHeader>(headers, SampleHeader{"Greedy", 0, points, rate}));
}

}  // namespace exemusic::testing
