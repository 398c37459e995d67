// The score of the shipped song: its time base, form and arrangement, and the notes of every
// channel on a grid of bars and sixteenths.
#pragma once

#include <cstdint>

#include "songkit/songkit.h"

namespace score {

// The time base, stated here once; every tick and the song's length derive from it.
inline constexpr double kTempo = 120;  // beats per minute
inline constexpr int kBeatsPerBar = 4;
inline constexpr int kBars = 108;
inline constexpr std::uint32_t kFramesPerTick = 64;
inline constexpr int kFrameRate = 44100;
inline constexpr double kFramesPerBeat = kFrameRate * 60 / kTempo;
inline constexpr std::int32_t kTotalFrames =
    static_cast<std::int32_t>(kBars * kBeatsPerBar * kFramesPerBeat);

// Channel assignment.
enum Channel : int {
  kKick = 0,
  kSnare = 1,
  kHats = 2,
  kPercussion = 3,
  kBass = 4,
  kPad = 5,
  kArp = 6,
  kPluck = 7,
  kChoir = 8,
  kSpeech = 9,
  kChops = 10,
  kStrings = 11,
  kCounter = 12,
  kRiser = 13,
  kVowel = 14,
  kTom = 15,
};

// Controller numbers the instruments read.
inline constexpr int kCutoff = 1;  // filter opening, 0..127
inline constexpr int kLevel = 7;   // channel level, 0..127

// Writes every channel's notes and controller moves.
void writeScore(songkit::Song& song);

}  // namespace score
