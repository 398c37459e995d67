// Formant: the resonator table built once in the first tick, the gain of each vowel set at
// 0 Hz, and the gain input silencing the output while the resonators run on.
#include "nodes/effects/formant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "songkit/filters.h"
#include "tests/nodes/effects/filter_test_support.h"

namespace exemusic::testing {
namespace {

using songkit::FormantVoice;
using songkit::FormantVowel;
using songkit::NodeRef;

// A constant input of 1 at gain 1 settles to the sum of the set's five levels as factors,
// 2^(−dB/6) each.
TEST(Formant, SettlesToTheSumOfTheLevelsAtZeroHertz) {
  struct Case {
    FormantVoice voice;
    FormantVowel vowel;
    double levels[5];
  };
  const Case cases[] = {
      {FormantVoice::kSoprano, FormantVowel::kA, {0, 6, 32, 20, 50}},        // set 0, about 1.627
      {FormantVoice::kCountertenor, FormantVowel::kI, {0, 24, 24, 36, 36}},  // set 12
      {FormantVoice::kBass, FormantVowel::kU, {0, 20, 32, 28, 36}},          // set 24
  };
  for (const Case& c : cases) {
    songkit::Song song = emptySong();
    NodeRef filter = songkit::formant(song.graph, 1.0, 1.0, c.voice, c.vowel);
    song.setOutput(filter, 1.0);
    SongRun run(song);
    double expected = 0;
    for (double level : c.levels) expected += std::exp2(-level / 6);
    StereoPair settled = run.frames(20000).back();
    EXPECT_NEAR(settled[0], expected, 1e-4);
    EXPECT_EQ(settled[0], settled[1]);
  }
  EXPECT_NEAR(
      1 + std::exp2(-1.0) + std::exp2(-32 / 6.0) + std::exp2(-20 / 6.0) + std::exp2(-50 / 6.0),
      1.627, 5e-4);
}

// What the test expects of one resonator record, from the formant's level, width and
// frequency: R = e^(−π·W/44100), a1 = 2R·cos(2π·F/44100), a2 = −R², b0 = G·(1 − a1 − a2).
void expectRecord(const FormantRecord& rec, double level, double width, double frequency) {
  double r = std::exp(-std::numbers::pi * width / 44100);
  double a1 = 2 * r * std::cos(2 * std::numbers::pi * frequency / 44100);
  double a2 = -r * r;
  double b0 = std::exp2(-level / 6) * (1 - a1 - a2);
  EXPECT_NEAR(rec.a2[0], a2, 1e-9);
  EXPECT_NEAR(rec.a1[0], a1, 3e-3);  // the engine's cosine is within about 0.0011
  EXPECT_NEAR(rec.b0[0], b0, 3e-3 * std::exp2(-level / 6));
  EXPECT_EQ(rec.a1[0], rec.a1[1]);
}

// The first tick builds the whole 25-set table, even for a silent input; later ticks never
// rebuild it (a coefficient changed by hand stays changed), and only the selected set runs.
TEST(Formant, BuildsItsTableOnceInTheFirstTick) {
  songkit::Song song = emptySong();
  songkit::Graph& g = song.graph;
  NodeRef input = songkit::add(g, alternating(g), 0.5);
  NodeRef silent = songkit::formant(g, 0.0, 1.0, FormantVoice::kSoprano, FormantVowel::kA);
  NodeRef filter = songkit::formant(g, input, 1.0, FormantVoice::kAlto, FormantVowel::kO);
  observe(song, {silent, filter});
  SongRun run(song);
  EXPECT_EQ(run.node(filter).buffer, nullptr);
  run.frame();

  for (NodeRef ref : {silent, filter}) {
    Node& node = run.node(ref);
    ASSERT_NE(node.buffer, nullptr);
    EXPECT_TRUE(samePair(node.alive, pair(1.0)));
  }
  void* table = run.node(filter).buffer;
  expectRecord(formantRecords(table, 0)[0], 0, 80, 800);
  expectRecord(formantRecords(table, 8)[3], 28, 130, 3500);  // alto o, the selected set
  expectRecord(formantRecords(table, 24)[4], 36, 120, 2950);

  FormantRecord* selected = formantRecords(table, 8);
  selected[2].b0 = pair(0.0);
  run.frames(100);
  EXPECT_EQ(run.node(filter).buffer, table);
  EXPECT_TRUE(samePair(selected[2].b0, pair(0.0)));
  EXPECT_NE(selected[0].y1[0], 0.0);
  for (int set : {0, 7, 9, 24}) {
    for (int j = 0; j < kFormantsPerSet; ++j) {
      EXPECT_TRUE(samePair(formantRecords(table, set)[j].y1, pair(0.0))) << set << " " << j;
    }
  }
}

TEST(Formant, GainZeroSilencesWhileTheResonatorsRun) {
  songkit::Song song = emptySong();
  NodeRef filter = songkit::formant(song.graph, 1.0, 0.0, FormantVoice::kTenor, FormantVowel::kE);
  song.setOutput(filter, 1.0);
  SongRun run(song);
  for (StereoPair y : run.frames(200)) ASSERT_TRUE(samePair(y, pair(0.0)));
  FormantRecord* records = formantRecords(run.node(filter).buffer, 16);
  for (int j = 0; j < kFormantsPerSet; ++j) EXPECT_NE(records[j].y1[0], 0.0) << j;
}

}  // namespace
}  // namespace exemusic::testing
