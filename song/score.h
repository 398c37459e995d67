// The score of the shipped song: its form, harmony and the notes of every channel, on a grid
// of bars and sixteenths at 120 bpm.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "songkit/songkit.h"

namespace score {

inline constexpr int kBars = 108;
inline constexpr double kFramesPerSixteenth = 22050.0 / 4;  // 120 bpm

// Sections, in bars counted from 0.
struct Section {
  const char* name;
  int firstBar;
  int bars;
};
inline constexpr Section kIntro{"intro", 0, 8};
inline constexpr Section kBuild{"build", 8, 16};
inline constexpr Section kMain{"main", 24, 24};
inline constexpr Section kBreakdown{"breakdown", 48, 12};
inline constexpr Section kRise{"rise", 60, 8};
inline constexpr Section kClimax{"climax", 68, 24};
inline constexpr Section kOutro{"outro", 92, 16};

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

// The tick of a grid position: bar, sixteenth within the bar (may exceed 15).
inline std::uint32_t tickAt(int bar, double sixteenth = 0) {
  double frames = (bar * 16 + sixteenth) * kFramesPerSixteenth;
  return static_cast<std::uint32_t>(frames / 64);
}

// Writes every channel's notes and controller moves.
void writeScore(songkit::Song& song);

}  // namespace score
