// Formant: five resonators in parallel, tuned to one vowel of one voice type, summed and
// scaled by a gain input.
#include "nodes/effects/formant.h"

#include <cstdint>

#include "engine/engine.h"
#include "engine/node_types.h"

namespace exemusic {
namespace {

// Per set (soprano, alto, countertenor, tenor, bass; vowels a, e, i, o, u within each): five
// levels in dB below the first formant, five bandwidths in Hz, five centre frequencies in Hz.
constexpr std::int16_t kFormantTable[kFormantSets][15] = {
    {0, 6, 32, 20, 50, 80, 90, 120, 130, 140, 800, 1150, 2900, 3900, 4950},
    {0, 20, 15, 40, 56, 60, 100, 120, 150, 200, 350, 2000, 2800, 3600, 4950},
    {0, 12, 26, 26, 44, 60, 90, 100, 120, 120, 270, 2140, 2950, 3900, 4950},
    {0, 11, 22, 22, 50, 70, 80, 100, 130, 135, 450, 800, 2830, 3800, 4950},
    {0, 16, 35, 40, 60, 50, 60, 170, 180, 200, 325, 700, 2700, 3800, 4950},
    {0, 4, 20, 36, 60, 80, 90, 120, 130, 140, 800, 1150, 2800, 3500, 4950},
    {0, 24, 30, 35, 60, 60, 80, 120, 150, 200, 400, 1600, 2700, 3300, 4950},
    {0, 20, 30, 36, 60, 50, 100, 120, 150, 200, 350, 1700, 2700, 3700, 4950},
    {0, 9, 16, 28, 55, 70, 80, 100, 130, 135, 450, 800, 2830, 3500, 4950},
    {0, 12, 30, 40, 64, 50, 60, 170, 180, 200, 325, 700, 2530, 3500, 4950},
    {0, 6, 23, 24, 38, 80, 90, 120, 130, 140, 660, 1120, 2750, 3000, 3350},
    {0, 14, 18, 20, 20, 70, 80, 100, 120, 120, 440, 1800, 2700, 3000, 3300},
    {0, 24, 24, 36, 36, 40, 90, 100, 120, 120, 270, 1850, 2900, 3350, 3590},
    {0, 10, 26, 22, 34, 40, 80, 100, 120, 120, 430, 820, 2700, 3000, 3300},
    {0, 20, 23, 30, 34, 40, 60, 100, 120, 120, 370, 630, 2750, 3000, 3400},
    {0, 6, 7, 8, 22, 80, 90, 120, 130, 140, 650, 1080, 2650, 2900, 3250},
    {0, 14, 12, 14, 20, 70, 80, 100, 120, 120, 400, 1700, 2600, 3200, 3850},
    {0, 15, 18, 20, 30, 40, 90, 100, 120, 120, 290, 1870, 2800, 3250, 3540},
    {0, 10, 12, 12, 26, 40, 80, 100, 120, 120, 400, 800, 2600, 2800, 3000},
    {0, 20, 17, 14, 26, 40, 60, 100, 120, 120, 350, 600, 2700, 2900, 3300},
    {0, 7, 9, 9, 20, 60, 70, 110, 120, 130, 600, 1040, 2250, 2450, 2750},
    {0, 12, 9, 12, 18, 40, 80, 100, 120, 120, 400, 1620, 2400, 2800, 3100},
    {0, 30, 16, 22, 28, 60, 90, 100, 120, 120, 250, 1750, 2600, 3050, 3340},
    {0, 11, 21, 20, 40, 40, 80, 100, 120, 120, 400, 750, 2400, 2600, 2900},
    {0, 20, 32, 28, 36, 40, 80, 100, 120, 120, 350, 600, 2400, 2675, 2950},
};

// Coefficients of all 25 sets, each resonator with a gain of G (its level) at 0 Hz.
void buildResonators(FormantRecord* records) {
  for (int set = 0; set < kFormantSets; ++set) {
    for (int j = 0; j < kFormantsPerSet; ++j) {
      StereoPair level = pair(kFormantTable[set][j]);
      StereoPair width = pair(kFormantTable[set][5 + j]);
      StereoPair freq = pair(kFormantTable[set][10 + j]);
      // e^(−π·W/44100) as a power of two.
      StereoPair r =
          exp2Pair(negatePair(width * pair(k::kPi) / pair(44100.0)) * pair(k::kOneOverLn2));
      StereoPair cosine = sinePair(freq * pair(k::kTwoPi) / pair(44100.0) + pair(k::kHalfPi));
      StereoPair g = exp2Pair(negatePair(level) / pair(6.0));  // 6 dB per doubling
      FormantRecord& rec = records[set * kFormantsPerSet + j];
      rec.a2 = negatePair(r * r);
      rec.a1 = r * pair(2.0) * cosine;
      rec.b0 = g * (pair(1.0) - rec.a1 - rec.a2);
      rec.y1 = pair(0.0);
      rec.y2 = pair(0.0);
    }
  }
}

}  // namespace

void tickFormant(Engine&, Node& node, Span span) {
  // The alive pair marks the one-time build; releaseNode frees the buffer with the node.
  if (node.buffer == nullptr) {
    node.buffer = allocate(kFormantTableBytes);
    buildResonators(static_cast<FormantRecord*>(node.buffer));
  }

  // Validation keeps the set at 24 or less; the min only guards the table's end.
  int set = node.params[0] < kFormantSets ? node.params[0] : kFormantSets - 1;
  FormantRecord* rec = formantRecords(node.buffer, set);
  const StereoPair* in = inputFrames(node, 0);
  const StereoPair* gainIn = inputFrames(node, 1);
  for (int t = span.first; t < span.end; ++t) {
    StereoPair x = in[t];
    StereoPair gain = gainIn[t];
    StereoPair out = pair(0.0);
    for (int j = 0; j < kFormantsPerSet; ++j) {
      // Summed in this order: (a1·y1 + b0·x) + a2·y2, then gain·y onto the running output.
      StereoPair y = rec[j].a1 * rec[j].y1 + rec[j].b0 * x + rec[j].a2 * rec[j].y2;
      rec[j].y2 = rec[j].y1;
      rec[j].y1 = y;
      out = gain * y + out;
    }
    node.outs[t] = out;
    node.alives[t] = pair(1.0);
  }
}

}  // namespace exemusic
