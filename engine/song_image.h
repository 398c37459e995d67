// A song as the engine reads it: the sequence block (header + delta-coded event streams) and
// the graph words with their three bounds, loaded from a song file and validated.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace exemusic {

inline constexpr std::uint32_t kStreamTerminator = 0xFFFFFFFFu;
inline constexpr std::uint16_t kSampleListEnd = 0xDEAD;
inline constexpr int kChannels = 16;
inline constexpr int kFirstChannelList = 51;
// Where channel c's list of voice managers stands among the graph words: the lists follow one
// another from kFirstChannelList, each a description word and its inputs.
inline std::uint32_t channelListIndex(const std::uint16_t* graphWords, int channel) {
  std::uint32_t list = kFirstChannelList;
  for (int c = 0; c < channel; ++c) list += 1 + ((graphWords[list] >> 8) & 0x7F);
  return list;
}
inline constexpr std::size_t kSongFileHeaderBytes = 28;
// The largest song whose frames fit the 32-bit sizes of a WAV header.
inline constexpr std::int64_t kMaxTotalFrames = (0xFFFFFFFFll - 36) / 8;
// The longest sample a song may carry, in frames once widened to 44100 Hz: 2^25 frames
// (12 min 40 s), a table of 512 MiB. Longer ones are rejected before anything is allocated.
inline constexpr std::uint64_t kMaxSampleFrames = std::uint64_t{1} << 25;

// The frames a sample of `gsmBytes` bytes of 65-byte GSM blocks at `rate` widens to.
constexpr std::uint64_t widenedSampleFrames(std::uint32_t gsmBytes, std::uint32_t rate) {
  return std::uint64_t{gsmBytes / 65} * 320 * (44100 / rate);
}

struct SequenceHeader {
  float tempo;
  std::int32_t totalFrames;
  std::uint32_t framesPerTick;
  std::uint32_t codedLength;
};

// What a song says about itself: nothing the engine reads, so it never changes the sound.
// Text is UTF-8; the limits are in bytes.
struct SongMetadata {
  static constexpr std::size_t kMaxTitle = 200;
  static constexpr std::size_t kMaxAuthor = 200;
  static constexpr std::size_t kMaxComment = 4000;
  static constexpr std::size_t kMaxChannelName = 40;

  std::string title;
  std::string author;
  std::string comment;
  std::array<std::string, kChannels> channelNames;  // empty: the channel has no name

  bool empty() const;
};

// The problem with the metadata ("the title is not valid UTF-8 at its byte 3"), or an empty
// string when it can be stored.
std::string metadataProblem(const SongMetadata& metadata);

struct SongImage {
  std::vector<std::uint8_t> sequenceBlock;  // decoded in place once, by initEngine
  std::vector<std::uint16_t> graphWords;
  std::uint32_t firstConstant = 0;
  std::uint32_t firstStereoConstant = 0;
  std::uint32_t totalWords = 0;
  SongMetadata metadata;

  SequenceHeader header() const;
};

// Where a song file is wrong and what is wrong there, e.g. "graph word 812: node type 11 has
// no routine".
class SongFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses and completely validates a song file; throws SongFileError.
SongImage parseSongFile(std::span<const std::uint8_t> bytes);
// Reads a song file that was validated when it was packed and that a checksum vouches for since
// (the song inside a small program): its layout as parseSongFile reads it, without validating the
// streams, the graph and the metadata's texts again, so that a program built for size carries
// no validator.
SongImage readVouchedSongFile(std::span<const std::uint8_t> bytes);

// The song file's bytes for an image whose stream area is still coded: the first layout
// (EXSONG01) when the metadata is empty, so that older readers take the file, else EXSONG02.
std::vector<std::uint8_t> writeSongFile(const SongImage& song);

// Frames the render loop writes: whole ticks, so up to one tick past the song's end.
std::uint64_t renderedFrameCount(const SequenceHeader& header);

// Bytes per event in a stream of the given kind, stored as that many planes of one byte per
// event: time (three planes), value, and for note-ons (kind 1) the velocity.
inline std::uint32_t eventBytes(std::uint32_t kind) {
  return kind == 1 ? 5 : 4;
}

inline std::uint32_t readU32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

}  // namespace exemusic
