// Reading and rewriting a song's event streams outside the engine.
#include "tools/render/song_streams.h"

#include <functional>
#include <vector>

#include "engine/sequencer.h"

namespace exemusic {
namespace {

// Calls visit(channel, kind, header, events, count) for every stream of the decoded area,
// in stored order; `events` points at its planes.
void forEachStream(const std::vector<std::uint8_t>& block,
                   const std::function<void(int, std::uint32_t, std::uint32_t, const std::uint8_t*,
                                            std::uint32_t)>& visit) {
  std::size_t at = 16;
  for (;;) {
    const std::uint32_t header = readU32(block.data() + at);
    if (header == kStreamTerminator) break;
    const std::uint32_t count = header & 0xFFFF;
    const std::uint32_t kind = (header >> 24) & 0xF;
    visit(static_cast<int>(header >> 28), kind, header, block.data() + at + 4, count);
    at += 4 + std::size_t{eventBytes(kind)} * count;
  }
}

std::vector<std::uint8_t> decodedBlock(const SongImage& song) {
  std::vector<std::uint8_t> block = song.sequenceBlock;
  decodeStreamArea(block.data());
  return block;
}

void putU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(value >> (8 * b)));
}

}  // namespace

std::array<ChannelEvents, kChannels> channelEvents(const SongImage& song) {
  std::array<ChannelEvents, kChannels> events{};
  forEachStream(decodedBlock(song), [&](int channel, std::uint32_t kind, std::uint32_t,
                                        const std::uint8_t*, std::uint32_t count) {
    ChannelEvents& e = events[channel];
    (kind == 0 ? e.noteOffs : kind == 1 ? e.noteOns : e.controllers) += count;
  });
  return events;
}

SongImage keepNotesOf(const SongImage& song, ChannelSet keep) {
  const std::vector<std::uint8_t> block = decodedBlock(song);
  // The header but its coded length, then the streams: a dropped stream keeps its header
  // with no events, so the order of everything else stays as it was.
  std::vector<std::uint8_t> out(block.begin(), block.begin() + 16);
  forEachStream(block, [&](int channel, std::uint32_t kind, std::uint32_t header,
                           const std::uint8_t* events, std::uint32_t count) {
    if (kind != 3 && !keep[channel]) {
      putU32(out, header & 0xFFFF0000u);
      return;
    }
    putU32(out, header);
    out.insert(out.end(), events, events + std::size_t{eventBytes(kind)} * count);
  });
  const auto codedLength = static_cast<std::uint32_t>(out.size() - 16);
  for (int b = 0; b < 4; ++b) out[12 + b] = static_cast<std::uint8_t>(codedLength >> (8 * b));
  // Code the area again: each byte becomes its difference from the one before.
  for (std::size_t i = out.size(); i-- > 17;)
    out[i] = static_cast<std::uint8_t>(out[i] - out[i - 1]);
  putU32(out, kStreamTerminator);

  SongImage kept = song;
  kept.sequenceBlock = std::move(out);
  return kept;
}

}  // namespace exemusic
