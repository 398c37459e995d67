// Standard MIDI Files (types 0 and 1) into a song: notes with their velocities and controller
// moves, per MIDI channel or per track, at the times the file's tempo map gives them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "songkit/songkit.h"
#include "songkit/units.h"

namespace songkit {

struct MidiImport {
  // What becomes a song channel: the file's MIDI channels, or its tracks.
  enum class Source { kChannels, kTracks };
  Source from = Source::kChannels;
  // The song channel (0..15) of each MIDI channel (0..15) or track (1, 2, ... in file order).
  // Empty: MIDI channel n plays on song channel n; tracks with notes or controllers take song
  // channels 0, 1, ... in order. A channel or track left out is not imported (and reported).
  std::map<int, int> channels{};
  // The song's controller number (0..127) for each MIDI controller. Empty: every controller
  // keeps its number. A controller left out is not imported (and reported).
  std::map<int, int> controllers{};
  // Where the file's start lands in the song.
  Seconds start = seconds(0);
  // Lengthen the song to its last imported event plus `tail`; otherwise events after the
  // song's end are not imported (and reported).
  bool extendSong = false;
  Seconds tail = seconds(0);
  // Give the song the file's first tempo (the tempo of tempo-synced nodes).
  bool takeTempo = false;
};

// What an import added, and every part of the file it could not import, each as one sentence.
struct MidiReport {
  int notes = 0;
  int controllerEvents = 0;
  std::vector<std::string> problems;
};

// Adds the file's events to `song`. Call it after the song's instruments are built, so that the
// keys can be checked against each channel's voice managers. Throws std::runtime_error naming
// the file, and the track or byte, for a file that cannot be read, is not a type 0 or 1
// Standard MIDI File, or is truncated or malformed; std::invalid_argument for a mapping outside
// the song's channels and controllers. The song is unchanged when it throws.
MidiReport importMidi(Song& song, const std::string& path, const MidiImport& options = {});

}  // namespace songkit
