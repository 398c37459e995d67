// songkit's units against the engine: each law is checked by rendering a tiny song and measuring
// what the engine made of the value (a time, a frequency, a delay, a level).
#include "songkit/units.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "songkit/effects.h"
#include "songkit/filters.h"
#include "songkit/generators.h"
#include "songkit/nodes.h"
#include "songkit/voices.h"
#include "tests/support/song_fixture.h"

namespace exemusic {
namespace {

using namespace songkit;

constexpr double kRate = 44100;
constexpr UnisonSettings kSine{.waveform = Waveform::kSineBurst};
constexpr UnisonSettings kPitchedSine{.waveform = Waveform::kSineBurst, .followPitch = true};

// Channel 0 plays `voiceTemplate` through one manager, straight to the root.
NodeRef playVoice(Song& song, NodeRef voiceTemplate, In pitchOffset = 0.0,
                  const NoteLengthControl& glide = 0.0) {
  NodeRef manager = voiceManager(song.graph, voiceTemplate, {}, pitchOffset, glide);
  song.setOutput(song.channelOutput(0, song.channelList(0, {manager}), 1.0), 1.0);
  return manager;
}

std::vector<double> leftLane(const std::vector<StereoPair>& frames) {
  std::vector<double> lane;
  for (const StereoPair& p : frames) lane.push_back(p[0]);
  return lane;
}

// The frequency of a periodic signal in hertz, from its first and last rising zero crossings
// (interpolated between frames).
double frequencyOf(const std::vector<double>& signal) {
  double first = -1, last = -1;
  int crossings = 0;
  for (std::size_t n = 1; n < signal.size(); ++n) {
    if (signal[n - 1] < 0 && signal[n] >= 0) {
      double at = static_cast<double>(n - 1) + signal[n - 1] / (signal[n - 1] - signal[n]);
      if (crossings++ == 0) first = at;
      last = at;
    }
  }
  return crossings < 2 ? 0 : (crossings - 1) * kRate / (last - first);
}

// |H(f)| of a linear filter from its response to a unit step.
double gainAt(const std::vector<double>& step, double hz) {
  std::complex<double> sum = 0;
  double previous = 0;
  for (std::size_t n = 0; n < step.size(); ++n) {
    double w = -2 * std::numbers::pi * hz * static_cast<double>(n) / kRate;
    sum += (step[n] - previous) * std::polar(1.0, w);
    previous = step[n];
  }
  return std::abs(sum);
}

TEST(Units, EnvelopeTimesLastWhatTheySay) {
  // The frame at which each stage ends, counted from the voice's first frame: the attack peaks,
  // a linear decay to 0 and a linear release reach 0, all within a control period.
  enum Stage { kAttack, kDecay, kRelease };
  struct Case {
    Stage stage;
    Seconds time;
  } cases[] = {{kAttack, seconds(0.1)},     {kAttack, milliseconds(20)}, {kAttack, seconds(0.5)},
               {kDecay, milliseconds(250)}, {kDecay, seconds(1)},        {kRelease, seconds(0.3)},
               {kRelease, milliseconds(5)}};
  constexpr std::uint32_t kNoteTicks = 10;  // the release starts at frame 640
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.stage) + " " + std::to_string(c.time.value));
    Song song = testing::emptySong();
    song.totalFrames = 2 * 44100;
    NodeRef voice;
    {
      VoiceScope scope(song.graph);
      AdsrControls controls;
      if (c.stage == kAttack) controls.attack = c.time;
      if (c.stage == kDecay) controls = {.decay = c.time, .sustain = 0.0};
      if (c.stage == kRelease) controls.release = c.time;
      voice = voiceOut(song.graph, 1.0, adsr(song.graph, controls), 1.0);
    }
    playVoice(song, voice);
    song.note(0, 0, c.stage == kRelease ? kNoteTicks : 0xFFFF, 60, 128);
    testing::SongRun run(song);
    std::vector<double> out =
        leftLane(run.frames(static_cast<std::size_t>(c.time.value * kRate) + 2000));
    std::size_t end = 0;
    double target = c.stage == kAttack ? 1.0 : 0.0;
    std::size_t from = c.stage == kRelease ? kNoteTicks * 64 : 1;
    while (end < out.size() && !(end >= from && out[end] == target)) ++end;
    double expected = (c.stage == kRelease ? kNoteTicks * 64 : 0) + c.time.value * kRate;
    EXPECT_NEAR(static_cast<double>(end), expected, 16);
  }
}

TEST(Units, FilterFrequenciesLandWhereTheySay) {
  // A Butterworth lowpass (resonance -0.05, Q 0.707) is 3 dB down at its frequency; an Svf
  // bandpass peaks at its frequency. Either mapping of the control, within 2 %.
  struct Case {
    bool svf;
    bool squared;
    double hz;
  } cases[] = {{false, false, 1000}, {false, false, 250}, {false, false, 6000}, {false, true, 1000},
               {true, false, 1000},  {true, false, 300},  {true, true, 2500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.svf ? "svf " : "biquad ") + (c.squared ? "squared " : "") +
                 std::to_string(c.hz));
    Song song = testing::emptySong();
    FilterOptions options{.squaredControl = c.squared};
    song.setOutput(c.svf ? svf(song.graph, 1.0, hertz(c.hz), 0.9, kSvfBandpass, options)
                         : biquad(song.graph, BiquadMode::kLowpass, 1.0,
                                  {.frequency = hertz(c.hz), .resonance = -0.05}, options),
                   1.0);
    testing::SongRun run(song);
    std::vector<double> step = leftLane(run.frames(32768));
    double found;
    if (c.svf) {  // the peak, on a grid of 0.1 %
      found = 0;
      double best = 0;
      for (double f = c.hz * 0.9; f < c.hz * 1.1; f *= 1.001) {
        double gain = gainAt(step, f);
        if (gain > best) best = gain, found = f;
      }
    } else {  // the -3 dB point, by bisection of the falling response
      double low = c.hz / 2, high = c.hz * 2;
      for (int i = 0; i < 40; ++i) {
        double mid = (low + high) / 2;
        (gainAt(step, mid) > std::sqrt(0.5) ? low : high) = mid;
      }
      found = low;
    }
    EXPECT_NEAR(found, c.hz, c.hz * 0.02);
  }
}

TEST(Units, PeakingGainInDecibels) {
  for (double db : {6.0, -9.0}) {
    SCOPED_TRACE(db);
    Song song = testing::emptySong();
    song.setOutput(biquad(song.graph, BiquadMode::kPeaking, 1.0,
                          {.frequency = hertz(1000), .resonance = 0.0, .gain = decibels(db)}),
                   1.0);
    testing::SongRun run(song);
    double gain = gainAt(leftLane(run.frames(32768)), 1000);
    EXPECT_NEAR(20 * std::log10(gain), db, 0.1);
  }
}

TEST(Units, DelaysLastWhatTheySay) {
  // The first frame at which a unit step comes out of the delay, at 120 bpm.
  struct Case {
    DelayControl time;
    DelayTime mode;
    double frames;
  } cases[] = {
      {seconds(0.01), DelayTime::kFrames, 441},
      {milliseconds(250), DelayTime::kFrames, 11025},
      {delayIn128Ms(milliseconds(32)), DelayTime::kUnit128Ms, 1411.2},
      {delayIn2s(seconds(1.5)), DelayTime::kUnit2s, 66150},
      {beats(0.5), DelayTime::kFrames, 11025},  // beats choose the note-length mode
      {bars(1), DelayTime::kFrames, 88200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames);
    Song song = testing::emptySong();
    song.totalFrames = 100000;
    song.setOutput(delay(song.graph, 1.0, c.time, c.mode), 1.0);
    testing::SongRun run(song);
    std::vector<double> out = leftLane(run.frames(static_cast<std::size_t>(c.frames) + 100));
    std::size_t first = 0;
    while (first < out.size() && out[first] < 0.5) ++first;
    EXPECT_NEAR(static_cast<double>(first), c.frames, 1);
  }
}

TEST(Units, GlideTakesItsNoteLength) {
  // From key 60 to key 72 over a sixteenth (a quarter beat, 5512.5 frames at 120 bpm).
  Song song = testing::emptySong();
  NodeRef voice;
  {
    VoiceScope scope(song.graph);
    voice = voiceOut(song.graph, voiceNote(song.graph, 128.0), 1.0, 1.0);
  }
  playVoice(song, voice, 0.0, beats(0.25));
  song.note(0, 0, 1000, 60, 100);
  song.note(0, 10, 1000, 72, 100);
  testing::SongRun run(song);
  std::vector<double> out = leftLane(run.frames(8000));
  std::size_t arrival = 640;
  while (arrival < out.size() && out[arrival] < 72) ++arrival;
  EXPECT_NEAR(static_cast<double>(arrival), 640 + 5512.5, 16);
}

TEST(Units, PitchesAndRates) {
  // The frequency of a sine: a unison oscillator at a fixed rate or at key 69 (440 Hz)
  // transposed, and a free or tempo-synced oscillator.
  struct Case {
    const char* name;
    double hz;
    NodeRef (*make)(Graph& g);
    Semitones managerOffset = semitones(0);
  } cases[] = {
      {"fixed rate", 441,
       [](Graph& g) { return unisonOscillator(g, {.rate = hertz(441), .width = 1.0}, kSine); }},
      {"coarse", 880,
       [](Graph& g) {
         return unisonOscillator(g, {.width = 1.0, .coarse = semitones(12)}, kPitchedSine);
       }},
      {"fine", 440 * std::exp2(-1.0 / 12),
       [](Graph& g) {
         return unisonOscillator(g, {.width = 1.0, .fine = semitones(-1)}, kPitchedSine);
       }},
      {"manager offset", 220,
       [](Graph& g) { return unisonOscillator(g, {.width = 1.0}, kPitchedSine); }, semitones(-12)},
      {"free oscillator", 150,
       [](Graph& g) {
         return oscillator(g, {.rate = hertz(150), .width = 1.0},
                           {.output = OscillatorOutput::kBipolar});
       }},
      {"tempo-synced oscillator", 8,  // a cycle per sixteenth at 120 bpm
       [](Graph& g) {
         return oscillator(g, {.rate = beats(0.25), .width = 1.0},
                           {.output = OscillatorOutput::kBipolar, .tempoSync = true});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Song song = testing::emptySong();
    NodeRef voice;
    {
      VoiceScope scope(song.graph);
      voice = voiceOut(song.graph, c.make(song.graph), 1.0, 1.0);
    }
    playVoice(song, voice, c.managerOffset);
    song.note(0, 0, 0xFFFF, 69, 128);
    testing::SongRun run(song);
    EXPECT_NEAR(frequencyOf(leftLane(run.frames(44100))), c.hz, c.hz * 0.001);
  }
}

TEST(Units, EnvelopeGainInDecibels) {
  // A factor, or with decibelGain a level in the engine's scale of 6 per doubling.
  struct Case {
    Decibels gain;
    bool decibelGain;
  } cases[] = {
      {decibels(-6), false}, {decibels(-20), false}, {decibels(-6), true}, {decibels(12), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gain.value);
    Song song = testing::emptySong();
    NodeRef voice;
    {
      VoiceScope scope(song.graph);
      voice = voiceOut(song.graph, 1.0,
                       adsr(song.graph, {.gain = c.gain}, {.decibelGain = c.decibelGain}), 1.0);
    }
    playVoice(song, voice);
    song.note(0, 0, 100, 60, 128);
    testing::SongRun run(song);
    EXPECT_NEAR(20 * std::log10(run.frame()[0]), c.gain.value, 0.01);
  }
}

TEST(Units, TicksAtTheSongsTempo) {
  Song song;
  song.tempo = 120;
  EXPECT_EQ(tickAt(song, seconds(1)), 689u);  // 44100 / 64 = 689.06
  EXPECT_EQ(tickAt(song, beats(1)), 344u);    // half a second
  EXPECT_EQ(tickAt(song, bars(2)), 2756u);    // four seconds
  song.tempo = 90;
  EXPECT_EQ(tickAt(song, beats(3)), 1378u);  // two seconds
  EXPECT_EQ(duration(bars(1, 3), 90).value, 2.0);
}

TEST(Units, ValuesALawCannotExpress) {
  // Each names the value and what the law takes.
  auto message = [](auto make) {
    try {
      make();
    } catch (const std::invalid_argument& e) {
      return std::string(e.what());
    }
    return std::string("no exception");
  };
  EXPECT_EQ(message([] { noteLength(beats(0.3)); }),
            "songkit: 0.3 beats is not a note length of the engine; it has 0.03125, 0.0416667, "
            "0.046875, 0.0625, 0.0833333, 0.09375, 0.125, 0.166667, 0.1875, 0.25, 0.333333, "
            "0.375, 0.5, 0.666667, 0.75, 1, 1.33333, 1.5, 2, 2.5, 2.66667, 3, 3.5, 4, 4.5, 5, "
            "5.5, 6, 6.5, 7, 7.5");
  EXPECT_EQ(message([] { biquadFrequency(hertz(0)); }),
            "songkit: frequency 0 is not a positive number");
  EXPECT_EQ(message([] { envelopeTime(seconds(-1)); }), "songkit: time -1 s is negative");
  Graph g;
  EXPECT_EQ(message([&] {
              biquad(g, BiquadMode::kLowpass, 1.0, {.frequency = hertz(500)},
                     {.keyTracking = true});
            }),
            "songkit: a key-tracking filter follows the note, not hertz");
  EXPECT_EQ(message([&] { oscillator(g, {.rate = hertz(5)}, {.tempoSync = true}); }),
            "songkit: an oscillator's rate is in hertz when free running, in beats when "
            "tempo-synced");
}

}  // namespace
}  // namespace exemusic
