// The shipped song's instruments, each alone in a tiny song: every one sounds, and what it puts
// out is centred, so that the mix carries no DC offset.
#include "song/instruments.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <vector>

#include "platform/platform_services.h"
#include "song/samples.h"
#include "song/score.h"
#include "songkit/songkit.h"
#include "tests/support/song_fixture.h"

namespace exemusic {
namespace {

using songkit::NodeRef;
using songkit::Song;

struct Instrument {
  const char* name;
  NodeRef (*build)(Song&);
  int channel;
  std::vector<int> keys;
};

void PrintTo(const Instrument& instrument, std::ostream* os) {
  *os << instrument.name;
}

struct Level {
  double mean;
  double rms;
};

// The instrument on its own channel, its controllers half open, playing a short, a middle and
// a long note on every key one after the other, then a second of its tail.
std::vector<Level> play(const Instrument& instrument) {
  Song song;
  song.addSample(instruments::kSlotVocalChop, samples::kRate, samples::vocalChop());
  song.addSample(instruments::kSlotMetalHit, samples::kRate, samples::metalHit());
  song.setOutput(song.channelOutput(instrument.channel, instrument.build(song), 1.0), 1.0);
  for (int number : {score::kCutoff, score::kLevel}) {
    song.controller(instrument.channel, 0, number, 100);
  }
  std::uint32_t tick = 0;
  for (int key : instrument.keys) {
    for (std::uint32_t length : {200u, 450u, 900u}) {
      song.note(instrument.channel, tick, length, key, 100);
      tick += length + 100;
    }
  }
  song.totalFrames = static_cast<std::int32_t>((tick + 700) * song.framesPerTick);

  PlatformServices services;
  testing::SongRun run(song, &services);
  std::vector<float> frames = run.stored(static_cast<std::size_t>(song.totalFrames));
  double sums[2] = {0, 0}, squares[2] = {0, 0};
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const double v = static_cast<double>(frames[i]);
    sums[i % 2] += v;
    squares[i % 2] += v * v;
  }
  const double count = static_cast<double>(frames.size() / 2);
  return {{sums[0] / count, std::sqrt(squares[0] / count)},
          {sums[1] / count, std::sqrt(squares[1] / count)}};
}

class ShippedInstrument : public ::testing::TestWithParam<Instrument> {};

// An offset within 1 % of the instrument's RMS level; the offsets this guards against were
// 1.4 % (strings), 1.6 % (bass), 7 % (choir) and 40 % (arpeggio).
TEST_P(ShippedInstrument, SoundsAndIsCentred) {
  std::vector<Level> lanes = play(GetParam());
  for (int lane = 0; lane < 2; ++lane) {
    SCOPED_TRACE(lane == 0 ? "left" : "right");
    EXPECT_GT(lanes[lane].rms, 0.001);
    EXPECT_LE(std::fabs(lanes[lane].mean), 0.01 * lanes[lane].rms);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Song, ShippedInstrument,
    ::testing::Values(Instrument{"kick", instruments::kick, score::kKick, {36}},
                      Instrument{"snare", instruments::snare, score::kSnare, {38}},
                      Instrument{"hats", instruments::hats, score::kHats, {42, 44}},
                      Instrument{
                          "percussion", instruments::percussion, score::kPercussion, {60, 62}},
                      Instrument{"bass", instruments::bass, score::kBass, {45, 40, 52}},
                      Instrument{"pad", instruments::pad, score::kPad, {57, 64}},
                      Instrument{"arpeggio", instruments::arpeggio, score::kArp, {69, 76}},
                      Instrument{"pluck", instruments::pluck, score::kPluck, {69, 76}},
                      Instrument{"choir", instruments::choir, score::kChoir, {69, 76}},
                      Instrument{"speech", instruments::speech, score::kSpeech, {60}},
                      Instrument{"chops", instruments::chops, score::kChops, {69, 81}},
                      Instrument{"strings", instruments::strings, score::kStrings, {57, 64}},
                      Instrument{"counter", instruments::counter, score::kCounter, {64, 72}},
                      Instrument{"riser", instruments::riser, score::kRiser, {60}},
                      Instrument{"vowel", instruments::vowel, score::kVowel, {64, 72}},
                      Instrument{"toms", instruments::toms, score::kTom, {45, 50}}),
    ::testing::PrintToStringParamName());

}  // namespace
}  // namespace exemusic
