// The notes: A minor, i-VI-III-VII (Am F C G) through the main parts, iv-i-VI-V (Dm Am F E) in
// the breakdown; two melodic motifs that return varied; drums on a four-on-the-floor grid. The
// form, the arrangement and the controller moves are tables; the parts below say what one bar
// of a channel holds.
#include "song/score.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

namespace score {
namespace {

constexpr int kSixteenthsPerBar = 4 * kBeatsPerBar;
constexpr double kFramesPerSixteenth = kFramesPerBeat / 4;

// The tick of a grid position: bar (from 0), sixteenth within the bar (may run past its end).
std::uint32_t tickAt(int bar, double sixteenth = 0) {
  double frames = (bar * kSixteenthsPerBar + sixteenth) * kFramesPerSixteenth;
  return static_cast<std::uint32_t>(frames / kFramesPerTick);
}

struct Chord {
  int bass;                // bass key
  std::array<int, 3> pad;  // close voicing around middle C
};
using Progression = std::array<Chord, 4>;  // one chord a bar, repeated through a section

constexpr Progression kMainChords = {{
    {45, {57, 60, 64}},  // Am
    {41, {57, 60, 65}},  // F
    {48, {55, 60, 64}},  // C
    {43, {55, 59, 62}},  // G
}};
constexpr Progression kBreakChords = {{
    {50, {57, 62, 65}},  // Dm
    {45, {57, 60, 64}},  // Am
    {41, {57, 60, 65}},  // F
    {40, {56, 59, 64}},  // E
}};

// The form: the sections in order, their lengths and progressions. Bars count from 0.
enum SectionId : int { kIntro, kBuild, kMain, kBreakdown, kRise, kClimax, kOutro };
struct Section {
  const char* name;
  int bars;
  const Progression* harmony;
};
constexpr std::array<Section, 7> kForm = {{
    {"intro", 8, &kMainChords},
    {"build", 16, &kMainChords},
    {"main", 24, &kMainChords},
    {"breakdown", 12, &kBreakChords},
    {"rise", 8, &kMainChords},
    {"climax", 24, &kMainChords},
    {"outro", 16, &kMainChords},
}};

constexpr int firstBarOf(SectionId s) {
  int bar = 0;
  for (int i = 0; i < s; ++i) bar += kForm[i].bars;
  return bar;
}
constexpr int barsOf(SectionId s) {
  return kForm[s].bars;
}
static_assert(firstBarOf(kOutro) + barsOf(kOutro) == kBars, "the form fills the song");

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
  void phrase(int channel, int bar, const Phrase& p, int velocity, int transpose) {
    for (const Step& s : p) note(channel, bar, s.start, s.length, s.key + transpose, velocity);
  }
  // A controller moving linearly from one value to another over the given bars, one event
  // per beat.
  void ramp(int channel, int number, int firstBar, int bars, int from, int to) {
    int beats = bars * kBeatsPerBar;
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

// One bar of one channel, as a part plays it.
struct Bar {
  Writer& writer;
  int channel;
  int bar;          // from the song's start
  int inSection;    // from its section's start
  int sectionBars;  // its section's length
  const Chord& chord;

  bool lastOfSection() const { return inSection == sectionBars - 1; }
  void note(double sixteenth, double length, int key, int velocity) const {
    writer.note(channel, bar, sixteenth, length, key, velocity);
  }
  void phrase(const Phrase& p, int velocity, int transpose = 0) const {
    writer.phrase(channel, bar, p, velocity, transpose);
  }
  void ramp(int number, int bars, int from, int to) const {
    writer.ramp(channel, number, bar, bars, from, to);
  }
};

// The parts, named in four letters so that the arrangement reads as a grid. Each writes one
// bar; a part that plays a phrase or a swell starts it on the bars its comment names.
using Part = void (*)(const Bar&);

void rest(const Bar&) {}

// Kick on beats 1 and 3.
void half(const Bar& b) {
  b.note(0, 2, 36, 110);
  b.note(8, 2, 36, 100);
}
// Kick four on the floor; a section's last bar leaves beat 4 to the snare's roll.
void four(const Bar& b) {
  for (int beat = 0; beat < 4; ++beat) {
    if (b.lastOfSection() && beat == 3) continue;
    b.note(beat * 4, 2, 36, beat == 0 ? 120 : 108);
  }
}
// Snare or clap on 2 and 4; a roll in a section's last bar.
void back(const Bar& b) {
  if (b.lastOfSection()) {
    for (int s = 0; s < 16; s += (s < 8 ? 2 : 1)) b.note(s, 1, 38, 60 + 4 * s);
  } else {
    b.note(4, 2, 38, 112);
    b.note(12, 2, 38, 112);
  }
}
// Closed hats on the offbeat eighths.
void offs(const Bar& b) {
  for (int s = 2; s < 16; s += 4) b.note(s, 1, 42, 96);
}
// The offbeats with soft ticks on the sixteenths between.
void busy(const Bar& b) {
  offs(b);
  for (int s = 1; s < 16; s += 2) b.note(s, 1, 44, 52);
}
// Percussion: one note a bar starts a voice whose own step sequencers play the rhythm.
void loop(const Bar& b) {
  b.note(0, 15.5, 60 + (b.bar % 2) * 2, 100);
}
// Toms leading out of a section's last bar.
void fill(const Bar& b) {
  if (!b.lastOfSection()) return;
  const int toms[] = {50, 48, 47, 45};
  for (int i = 0; i < 4; ++i) b.note(8 + 2 * i, 2, toms[i], 110);
}
// Bass: a gliding mono line, root with an octave jump and a passing note. Each note overlaps
// the next by half a sixteenth, so the mono voice glides.
void riff(const Bar& b) {
  const int root = b.chord.bass;
  b.note(0, 3.5, root, 110);
  b.note(3, 3.5, root + 12, 96);
  b.note(6, 4.5, root, 104);
  b.note(10, 2.5, root + 7, 96);
  b.note(12, 3.75, root + 12, 100);
}
// Bass: the root held through the bar.
void root(const Bar& b) {
  b.note(0, 14, b.chord.bass, 100);
}
// Pad: the chord held for the bar.
void hold(const Bar& b) {
  for (int key : b.chord.pad) b.note(0, 15.75, key, 84);
}
// The chord an octave up, held while the arpeggiator walks it.
void arp(const Bar& b) {
  for (int key : b.chord.pad) b.note(0, 15.9, key + 12, 100);
}
// Pluck: offbeat stabs of the chord an octave up.
void stab(const Bar& b) {
  for (int s : {2, 6, 10, 13}) {
    for (int key : b.chord.pad) b.note(s, 1, key + 12, 80 + (s == 2 ? 20 : 0));
  }
}
// The motif alone, every four bars of the section.
void hint(const Bar& b) {
  if (b.inSection % 4 == 0) b.phrase(kMotifA, 90);
}
// The varied motif and its answer, every four bars of the section.
void lead(const Bar& b) {
  if (b.inSection % 4 == 0) b.phrase(kMotifA2, 110);
  if (b.inSection % 4 == 2) b.phrase(kMotifB2, 110);
}
// The motif and its answer an octave down, every four bars of the section.
void tune(const Bar& b) {
  if (b.inSection % 4 == 0) b.phrase(kMotifA, 96, -12);
  if (b.inSection % 4 == 2) b.phrase(kMotifB, 96, -12);
}
// The counter-line and its answer above the varied motif.
void line(const Bar& b) {
  if (b.inSection % 4 == 0) b.phrase(kCounterLine, 88);
  if (b.inSection % 4 == 2) b.phrase(kCounterAnswer, 88);
}
// The motif once more at the section's start, slower and fading: its answer four bars later.
void last(const Bar& b) {
  if (b.inSection == 0) b.phrase(kMotifA, 80, -12);
  if (b.inSection == 4) b.phrase(kMotifB, 70, -12);
}
// Choir: the chord an octave up.
void aahs(const Bar& b) {
  for (int key : b.chord.pad) b.note(0, 15.5, key + 12, 90);
}
// The spoken line, a bar into the section and again six bars later.
void talk(const Bar& b) {
  if (b.inSection == 1 || b.inSection == 7) b.note(0, 4 * kSixteenthsPerBar, 60, 110);
}
// Sample chops following the chord's root.
void chop(const Bar& b) {
  for (double s : {0.0, 3.0, 6.0, 10.0}) b.note(s, 2, b.chord.bass + 24, 100);
}
// The chops, and the struck metal bar every other bar.
void ring(const Bar& b) {
  chop(b);
  if (b.inSection % 2 == 0) b.note(0, 8, 81, 110);
}
// Strings: the chord with the root an octave up.
void bows(const Bar& b) {
  b.note(0, 15.75, b.chord.bass + 12, 90);
  for (int key : b.chord.pad) b.note(0, 15.75, key, 80);
}
// A riser over the section's last four bars, its filter opening with it.
void lift(const Bar& b) {
  if (b.inSection != b.sectionBars - 4) return;
  b.note(0, 4 * kSixteenthsPerBar, 60, 100);
  b.ramp(kCutoff, 4, 10, 120);
}
// A riser over the whole section, opening all the way.
void rise(const Bar& b) {
  if (b.inSection != 0) return;
  b.note(0, b.sectionBars * kSixteenthsPerBar, 60, 110);
  b.ramp(kCutoff, b.sectionBars, 0, 127);
}
// Vowel: a sung "ah" on the chord's top note, every other bar of the section.
void sing(const Bar& b) {
  if (b.inSection % 2 == 0) b.note(0, 31, b.chord.pad[2], 90);
}

// The arrangement's columns: a stretch starts at a bar of a section and runs to the next
// stretch (the last to the song's end).
struct Stretch {
  SectionId section;
  int from;  // bar within the section
};
constexpr std::array<Stretch, 13> kStretches = {{
    {kIntro, 0},
    {kIntro, 4},
    {kBuild, 0},
    {kBuild, 4},
    {kBuild, 8},
    {kMain, 0},
    {kBreakdown, 0},
    {kBreakdown, 4},
    {kRise, 0},
    {kClimax, 0},
    {kClimax, 12},
    {kOutro, 0},
    {kOutro, 12},
}};
constexpr int firstBarOf(const Stretch& s) {
  return firstBarOf(s.section) + s.from;
}
constexpr bool stretchesInOrder() {
  if (firstBarOf(kStretches[0]) != 0) return false;
  for (std::size_t i = 0; i < kStretches.size(); ++i) {
    if (kStretches[i].from >= barsOf(kStretches[i].section)) return false;
    if (i > 0 && firstBarOf(kStretches[i]) <= firstBarOf(kStretches[i - 1])) return false;
  }
  return true;
}
static_assert(stretchesInOrder(), "the stretches start at 0, in order, each inside its section");

struct Track {
  Channel channel;
  std::array<Part, kStretches.size()> parts;
};

// What every channel plays: a row per channel, a column per stretch, headed by its first bar.
// clang-format off
constexpr Track kArrangement[] = {
//                intro       build             main  breakdown   rise  climax      outro
//                0     4     8     12    16    24    48    52    60    68    80    92    104
    {kKick,       {rest, half, half, half, four, four, rest, rest, four, four, four, four, rest}},
    {kSnare,      {rest, rest, rest, back, back, back, rest, rest, back, back, back, back, rest}},
    {kHats,       {rest, rest, offs, offs, offs, offs, rest, rest, offs, busy, busy, offs, rest}},
    {kPercussion, {rest, rest, rest, rest, rest, loop, loop, loop, loop, loop, loop, rest, rest}},
    {kTom,        {rest, rest, rest, rest, fill, rest, rest, rest, fill, rest, rest, rest, rest}},
    {kBass,       {rest, rest, riff, riff, riff, riff, rest, root, riff, riff, riff, riff, rest}},
    {kPad,        {hold, hold, hold, hold, hold, hold, hold, hold, hold, hold, rest, hold, hold}},
    {kArp,        {rest, rest, arp,  arp,  arp,  arp,  rest, rest, arp,  arp,  arp,  rest, rest}},
    {kStrings,    {rest, rest, rest, rest, bows, rest, rest, rest, rest, bows, bows, bows, bows}},
    {kChoir,      {rest, rest, rest, rest, rest, rest, aahs, aahs, rest, aahs, aahs, rest, rest}},
    {kPluck,      {rest, rest, rest, rest, hint, stab, rest, rest, rest, lead, lead, rest, rest}},
    {kCounter,    {rest, rest, rest, rest, rest, tune, rest, rest, rest, line, line, last, rest}},
    {kChops,      {rest, rest, rest, rest, rest, chop, rest, rest, rest, ring, ring, rest, rest}},
    {kVowel,      {sing, sing, rest, rest, rest, rest, sing, sing, rest, rest, rest, sing, sing}},
    {kSpeech,     {rest, rest, rest, rest, rest, rest, talk, talk, rest, rest, rest, rest, rest}},
    {kRiser,      {rest, rest, rest, rest, lift, rest, rest, rest, rise, rest, rest, rest, rest}},
};
// clang-format on

// Controller moves: from `from` to `to` over `bars` bars, one step a beat; a move over no bars
// sets `to` at once.
struct Move {
  Channel channel;
  int number;
  int bar;
  int bars;
  int from;
  int to;
};
constexpr Move kMoves[] = {
    // Filters open through the intro and the build, close for the breakdown, open wide for
    // the climax and close again in the outro.
    {kPad, kCutoff, firstBarOf(kIntro), barsOf(kIntro), 20, 70},
    {kPad, kCutoff, firstBarOf(kBuild), barsOf(kBuild), 70, 96},
    {kPad, kCutoff, firstBarOf(kBreakdown), 0, 56, 56},
    {kPad, kCutoff, firstBarOf(kRise), barsOf(kRise), 56, 110},
    {kPad, kCutoff, firstBarOf(kOutro), barsOf(kOutro), 110, 16},
    {kBass, kCutoff, firstBarOf(kBuild), barsOf(kBuild), 30, 90},
    {kBass, kCutoff, firstBarOf(kClimax), 0, 104, 104},
    {kArp, kCutoff, firstBarOf(kBuild), barsOf(kBuild), 24, 100},
    {kArp, kCutoff, firstBarOf(kBreakdown), 0, 60, 60},
    {kArp, kCutoff, firstBarOf(kRise), barsOf(kRise), 60, 120},
    // The choir swells in the breakdown.
    {kChoir, kLevel, firstBarOf(kBreakdown), 4, 40, 110},
    {kChoir, kLevel, firstBarOf(kClimax), 0, 96, 96},
    // The master level is channel 0's controller 7: it fades the song out over its last six
    // bars.
    {kKick, kLevel, 0, 0, 127, 127},
    {kKick, kLevel, kBars - 6, 6, 127, 0},
};

}  // namespace

void writeScore(songkit::Song& song) {
  Writer w(song);
  for (const Track& track : kArrangement) {
    for (std::size_t i = 0; i < kStretches.size(); ++i) {
      const SectionId section = kStretches[i].section;
      const int end = i + 1 < kStretches.size() ? firstBarOf(kStretches[i + 1]) : kBars;
      for (int bar = firstBarOf(kStretches[i]); bar < end; ++bar) {
        const int inSection = bar - firstBarOf(section);
        const Chord& chord = (*kForm[section].harmony)[inSection % 4];
        track.parts[i](Bar{w, track.channel, bar, inSection, barsOf(section), chord});
      }
    }
  }
  for (const Move& m : kMoves) {
    if (m.bars == 0) {
      w.set(m.channel, m.number, m.bar, m.to);
    } else {
      w.ramp(m.channel, m.number, m.bar, m.bars, m.from, m.to);
    }
  }
}

}  // namespace score
