// The notes: A minor, i-VI-III-VII (Am F C G) through the main parts, iv-i-VI-V (Dm Am F E) in
// the breakdown; two melodic motifs that return varied; drums on a four-on-the-floor grid.
#include "song/score.h"

#include <algorithm>
#include <array>
#include <vector>

namespace score {
namespace {

struct Chord {
  int bass;                // bass key
  std::array<int, 3> pad;  // close voicing around middle C
};

// Main progression: Am F C G, one bar each.
constexpr std::array<Chord, 4> kMainChords = {{
    {45, {57, 60, 64}},  // Am
    {41, {57, 60, 65}},  // F
    {48, {55, 60, 64}},  // C
    {43, {55, 59, 62}},  // G
}};
// Breakdown progression: Dm Am F E.
constexpr std::array<Chord, 4> kBreakChords = {{
    {50, {57, 62, 65}},  // Dm
    {45, {57, 60, 64}},  // Am
    {41, {57, 60, 65}},  // F
    {40, {56, 59, 64}},  // E
}};

const Chord& chordOfBar(int bar) {
  if (bar >= kBreakdown.firstBar && bar < kBreakdown.firstBar + kBreakdown.bars) {
    return kBreakChords[(bar - kBreakdown.firstBar) % 4];
  }
  return kMainChords[bar % 4];
}

bool inSection(int bar, const Section& s) {
  return bar >= s.firstBar && bar < s.firstBar + s.bars;
}
bool lastBarOf(int bar, const Section& s) {
  return bar == s.firstBar + s.bars - 1;
}

// A melodic step: start and length in sixteenths, key.
struct Step {
  int start;
  int length;
  int key;
};
using Phrase = std::vector<Step>;  // two bars

// Motif A (over Am F) and its answer B (over C G).
const Phrase kMotifA = {{0, 4, 76},  {4, 2, 74},  {6, 2, 72},  {8, 4, 74},
                        {12, 4, 76}, {16, 6, 72}, {22, 2, 69}, {24, 8, 69}};
const Phrase kMotifB = {{0, 4, 76},  {4, 2, 74},  {6, 2, 72},  {8, 4, 71},
                        {12, 4, 72}, {16, 6, 74}, {22, 2, 71}, {24, 8, 67}};
// The climax's variation of A: sixteenth pickups and a leap to the octave.
const Phrase kMotifA2 = {{0, 2, 76},  {2, 2, 77},  {4, 2, 76},  {6, 2, 74},  {8, 4, 72},
                         {12, 4, 81}, {16, 6, 79}, {22, 2, 77}, {24, 4, 76}, {28, 4, 72}};
const Phrase kMotifB2 = {{0, 2, 76},  {2, 2, 77},  {4, 2, 79},  {6, 2, 77}, {8, 4, 76},
                         {12, 4, 74}, {16, 6, 74}, {22, 2, 76}, {24, 8, 79}};
// The counter-melody: long tones above the motif.
const Phrase kCounterLine = {{0, 8, 84}, {8, 8, 81}, {16, 16, 81}};
const Phrase kCounterAnswer = {{0, 8, 79}, {8, 8, 84}, {16, 16, 83}};

class Writer {
 public:
  explicit Writer(songkit::Song& song) : song_(song) {}

  void note(int channel, int bar, double sixteenth, double length, int key, int velocity) {
    std::uint32_t on = tickAt(bar, sixteenth);
    std::uint32_t off = std::max(on + 1, tickAt(bar, sixteenth + length));
    song_.noteOn(channel, on, key, velocity);
    song_.noteOff(channel, off, key);
  }
  void phrase(int channel, int bar, const Phrase& p, int velocity, int transpose = 0) {
    for (const Step& s : p) note(channel, bar, s.start, s.length, s.key + transpose, velocity);
  }
  // A controller moving linearly from one value to another over the given bars, one event
  // per beat.
  void ramp(int channel, int number, int firstBar, int bars, int from, int to) {
    int beats = bars * 4;
    for (int b = 0; b <= beats; ++b) {
      int value = from + (to - from) * b / beats;
      song_.controller(channel, tickAt(firstBar, b * 4), number, std::clamp(value, 0, 127));
    }
  }
  void set(int channel, int number, int bar, int value) {
    song_.controller(channel, tickAt(bar), number, value);
  }

 private:
  songkit::Song& song_;
};

void drums(Writer& w) {
  for (int bar = 0; bar < kBars; ++bar) {
    const bool main = inSection(bar, kMain) || inSection(bar, kClimax);
    const bool build = inSection(bar, kBuild) || inSection(bar, kRise);
    const bool outro = inSection(bar, kOutro) && bar < kOutro.firstBar + 12;
    const bool fill = lastBarOf(bar, kBuild) || lastBarOf(bar, kMain) || lastBarOf(bar, kRise) ||
                      lastBarOf(bar, kClimax);
    // Kick: four on the floor in the main parts; beats 1 and 3 while building, thickening.
    if (main || outro || (build && bar >= kBuild.firstBar + 8)) {
      for (int beat = 0; beat < 4; ++beat) {
        if (fill && beat == 3) continue;
        w.note(kKick, bar, beat * 4, 2, 36, beat == 0 ? 120 : 108);
      }
    } else if (build || (inSection(bar, kIntro) && bar >= 4)) {
      w.note(kKick, bar, 0, 2, 36, 110);
      w.note(kKick, bar, 8, 2, 36, 100);
    }
    // Snare or clap on 2 and 4, with a roll at the end of a section.
    if (fill) {
      for (int s = 0; s < 16; s += (s < 8 ? 2 : 1)) w.note(kSnare, bar, s, 1, 38, 60 + 4 * s);
    } else if (main || outro || (build && bar >= kBuild.firstBar + 4)) {
      w.note(kSnare, bar, 4, 2, 38, 112);
      w.note(kSnare, bar, 12, 2, 38, 112);
    }
    // Hats on the offbeat eighths; sixteenths in the climax.
    if (main || build || outro) {
      for (int s = 2; s < 16; s += 4) w.note(kHats, bar, s, 1, 42, 96);
      if (inSection(bar, kClimax)) {
        for (int s = 1; s < 16; s += 2) w.note(kHats, bar, s, 1, 44, 52);
      }
    }
    // Percussion: one note per bar starts a voice whose own step sequencer plays the rhythm.
    if (main || inSection(bar, kBreakdown) || inSection(bar, kRise)) {
      w.note(kPercussion, bar, 0, 15.5, 60 + (bar % 2) * 2, 100);
    }
    // Toms lead into the main parts and the climax.
    if (lastBarOf(bar, kBuild) || lastBarOf(bar, kRise)) {
      const int toms[] = {50, 48, 47, 45};
      for (int i = 0; i < 4; ++i) w.note(kTom, bar, 8 + 2 * i, 2, toms[i], 110);
    }
  }
}

void harmony(Writer& w) {
  for (int bar = 0; bar < kBars; ++bar) {
    const Chord& chord = chordOfBar(bar);
    const bool breakdown = inSection(bar, kBreakdown);
    // Bass: a gliding mono line, root with an octave jump and a passing note.
    if (!inSection(bar, kIntro) && !(inSection(bar, kOutro) && bar >= kOutro.firstBar + 12)) {
      if (breakdown) {
        // The bass waits for the spoken line to pass before it returns.
        if (bar >= kBreakdown.firstBar + 4) w.note(kBass, bar, 0, 14, chord.bass, 100);
      } else {
        // Each note overlaps the next by half a sixteenth, so the mono voice glides.
        w.note(kBass, bar, 0, 3.5, chord.bass, 110);
        w.note(kBass, bar, 3, 3.5, chord.bass + 12, 96);
        w.note(kBass, bar, 6, 4.5, chord.bass, 104);
        w.note(kBass, bar, 10, 2.5, chord.bass + 7, 96);
        w.note(kBass, bar, 12, 3.75, chord.bass + 12, 100);
      }
    }
    // Pad: the chord held for the bar (everywhere but the climax's second half, where the
    // strings take over).
    if (!(inSection(bar, kClimax) && bar >= kClimax.firstBar + 12)) {
      for (int key : chord.pad) w.note(kPad, bar, 0, 15.75, key, 84);
    }
    // Arpeggio: the chord held while the arpeggiator walks it.
    if (inSection(bar, kBuild) || inSection(bar, kMain) || inSection(bar, kRise) ||
        inSection(bar, kClimax)) {
      for (int key : chord.pad) w.note(kArp, bar, 0, 15.9, key + 12, 100);
    }
    // Strings in the second half of the build, the climax and the outro.
    if ((inSection(bar, kBuild) && bar >= kBuild.firstBar + 8) || inSection(bar, kClimax) ||
        inSection(bar, kOutro)) {
      w.note(kStrings, bar, 0, 15.75, chord.bass + 12, 90);
      for (int key : chord.pad) w.note(kStrings, bar, 0, 15.75, key, 80);
    }
    // Choir in the breakdown and the climax.
    if (breakdown || inSection(bar, kClimax)) {
      for (int key : chord.pad) w.note(kChoir, bar, 0, 15.5, key + 12, 90);
    }
    // Pluck: offbeat stabs of the chord in the main part.
    if (inSection(bar, kMain)) {
      for (int s : {2, 6, 10, 13}) {
        for (int key : chord.pad) w.note(kPluck, bar, s, 1, key + 12, 80 + (s == 2 ? 20 : 0));
      }
    }
    // Vowel: a sung "ah" on the chord's top note in the intro, the breakdown and the outro.
    if (inSection(bar, kIntro) || breakdown || inSection(bar, kOutro)) {
      if (bar % 2 == 0) w.note(kVowel, bar, 0, 31, chord.pad[2], 90);
    }
    // Sample chops following the chord root.
    if (inSection(bar, kMain) || inSection(bar, kClimax)) {
      for (double s : {0.0, 3.0, 6.0, 10.0}) w.note(kChops, bar, s, 2, chord.bass + 24, 100);
    }
    // The struck metal bar marks every other bar of the climax.
    if (inSection(bar, kClimax) && bar % 2 == 0) w.note(kChops, bar, 0, 8, 81, 110);
  }
}

void melodies(Writer& w) {
  // The motif enters in the second half of the build on the pluck, then leads the main part.
  for (int bar = kBuild.firstBar + 8; bar < kBuild.firstBar + 16; bar += 4) {
    w.phrase(kPluck, bar, kMotifA, 90);
  }
  for (int bar = kMain.firstBar; bar < kMain.firstBar + kMain.bars; bar += 4) {
    w.phrase(kCounter, bar, kMotifA, 96, -12);
    w.phrase(kCounter, bar + 2, kMotifB, 96, -12);
  }
  // Climax: the varied motif an octave up on the pluck, the counter-line on the bells.
  for (int bar = kClimax.firstBar; bar < kClimax.firstBar + kClimax.bars; bar += 4) {
    w.phrase(kPluck, bar, kMotifA2, 110);
    w.phrase(kPluck, bar + 2, kMotifB2, 110);
    w.phrase(kCounter, bar, kCounterLine, 88);
    w.phrase(kCounter, bar + 2, kCounterAnswer, 88);
  }
  // Outro: the motif once more, slower and lower, fading.
  w.phrase(kCounter, kOutro.firstBar, kMotifA, 80, -12);
  w.phrase(kCounter, kOutro.firstBar + 4, kMotifB, 70, -12);
}

void voiceAndEffects(Writer& w) {
  // The spoken line in the breakdown, twice.
  w.note(kSpeech, kBreakdown.firstBar + 1, 0, 64, 60, 110);
  w.note(kSpeech, kBreakdown.firstBar + 7, 0, 64, 60, 110);
  // Risers over the last bars of the build and over the whole rise.
  w.note(kRiser, kBuild.firstBar + 12, 0, 64, 60, 100);
  w.ramp(kRiser, kCutoff, kBuild.firstBar + 12, 4, 10, 120);
  w.note(kRiser, kRise.firstBar, 0, 128, 60, 110);
  w.ramp(kRiser, kCutoff, kRise.firstBar, 8, 0, 127);
}

void controllers(Writer& w) {
  // Filters open through the intro and the build, close for the breakdown, open wide for the
  // climax and close again in the outro.
  w.ramp(kPad, kCutoff, kIntro.firstBar, 8, 20, 70);
  w.ramp(kPad, kCutoff, kBuild.firstBar, 16, 70, 96);
  w.set(kPad, kCutoff, kBreakdown.firstBar, 56);
  w.ramp(kPad, kCutoff, kRise.firstBar, 8, 56, 110);
  w.ramp(kPad, kCutoff, kOutro.firstBar, 16, 110, 16);
  w.ramp(kBass, kCutoff, kBuild.firstBar, 16, 30, 90);
  w.set(kBass, kCutoff, kClimax.firstBar, 104);
  w.ramp(kArp, kCutoff, kBuild.firstBar, 16, 24, 100);
  w.set(kArp, kCutoff, kBreakdown.firstBar, 60);
  w.ramp(kArp, kCutoff, kRise.firstBar, 8, 60, 120);
  // Levels: the choir swells in the breakdown; the master fades out over the last six bars
  // (the master level is channel 0's controller 7).
  w.ramp(kChoir, kLevel, kBreakdown.firstBar, 4, 40, 110);
  w.set(kChoir, kLevel, kClimax.firstBar, 96);
  w.set(kKick, kLevel, 0, 127);
  w.ramp(kKick, kLevel, kBars - 6, 6, 127, 0);
}

}  // namespace

void writeScore(songkit::Song& song) {
  Writer w(song);
  drums(w);
  harmony(w);
  melodies(w);
  voiceAndEffects(w);
  controllers(w);
}

}  // namespace score
