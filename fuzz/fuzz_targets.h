// What each fuzz target does with one input. The libFuzzer programs call these, and so does
// the normal test suite when it replays the inputs the fuzzers once found (fuzz/regressions).
// Each returns normally for any input the code handles as it should, and aborts otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/math/primitives.h"
#include "engine/services.h"
#include "engine/song_image.h"
#include "engine/voice_pairs.h"

namespace exemusic::fuzz {

// A song file: validation, then engine initialisation (samples decoded, a small fixed bank,
// speech without a speech process) and the first few thousand frames.
void songFile(const std::uint8_t* data, std::size_t size);
// A SoundFont 2 file through the sample-header reader.
void soundFont(const std::uint8_t* data, std::size_t size);
// A DLS file through the byte scan.
void dlsFile(const std::uint8_t* data, std::size_t size);
// Speech markup to SSML: the output must be well formed whatever the input.
void speechMarkup(const std::uint8_t* data, std::size_t size);
// A Standard MIDI File imported into a small song: the song must still be a valid song file.
void midiFile(const std::uint8_t* data, std::size_t size);
// A song built from the bytes with songkit, rendered whole by the frame-by-frame reference and
// by the block path in calls of lengths the bytes choose: output and the random generator's
// final state must be the same to the bit.
void twoPaths(const std::uint8_t* data, std::size_t size);
// The same comparison for a song file's first kSongFrames frames (an invalid file is left alone).
void songFileTwoPaths(const std::uint8_t* data, std::size_t size);

// A song rendered by one path: its frames and the random generator's state after them.
struct PathRender {
  std::vector<float> frames;
  RandomState random;
};
// Renders up to `frames` frames of the song, by the reference or by the block path (with voices
// computed ahead as `path` says), in calls of the given lengths, taken in turn (a copy of the
// song is decoded: `song` stays as it is).
PathRender renderPath(const SongImage& song, EngineServices* services, bool reference,
                      const std::vector<std::uint64_t>& calls, std::uint64_t frames,
                      VoicePath path = VoicePath::kOne);

// The frames songFile renders.
inline constexpr std::uint64_t kSongFrames = 4096;

// The targets by name, as fuzz/regressions names its folders.
using Target = void (*)(const std::uint8_t*, std::size_t);
Target targetNamed(std::string_view name);

}  // namespace exemusic::fuzz
