// The scheduled render against the frame-by-frame pull from the root. A schedule resolves the
// tick order once and computes spans of a control period step by step, so every place where the
// order within a frame can be observed gets a tiny song here: feedback through a voice, voices
// that end or start between control frames, nodes read from several places, sub-graphs that
// gates and sleeping AutoOffs skip, the shared random generator, readers of the current voice,
// globals that only voices reach, and the arpeggiator. Each song is rendered whole in calls of
// several sizes (spans that start and end anywhere in a period) and must give the reference's
// bytes and leave the random generator where the reference leaves it, with voices computed one at
// a time (the SSE path) and, where the processor has AVX, two at a time, and with AVX-512 four at
// a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/render.h"
#include "engine/voice_pairs.h"
#include "songkit/effects.h"
#include "songkit/filters.h"
#include "songkit/generators.h"
#include "songkit/nodes.h"
#include "songkit/songkit.h"
#include "songkit/voices.h"
#include "tests/support/song_fixture.h"

namespace exemusic::testing {
namespace {

using namespace songkit;

struct Render {
  std::vector<float> frames;
  RandomState random;
};

// Renders the whole song in calls of `chunk` frames; `reference` pulls frame by frame instead;
// `path` says how many voices are computed ahead side by side.
Render renderWhole(const Song& song, std::uint64_t chunk, bool reference,
                   VoicePath path = VoicePath::kOne) {
  SongRun run(song);
  Engine& engine = run.engine();
  engine.render.reference = reference;
  useVoicePath(engine, path);
  const auto total = static_cast<std::uint64_t>(song.totalFrames);
  Render result;
  while (result.frames.size() < 2 * total) {
    std::vector<float> part = run.stored(std::min(chunk, total - result.frames.size() / 2));
    result.frames.insert(result.frames.end(), part.begin(), part.end());
  }
  result.random = engine.randomState;
  return result;
}

// A short song of one or two channels, ticks of an odd length so that events land anywhere in a
// control period.
Song shortSong(std::uint32_t framesPerTick = 37) {
  Song song;
  song.framesPerTick = framesPerTick;
  song.totalFrames = 6000;
  return song;
}

// A saw voice with a fast envelope: its notes end a few frames after their release.
NodeRef sawVoice(Graph& g, In extra = 0.0, double release = 0.02) {
  VoiceScope voice(g);
  NodeRef saw = unisonOscillator(g, {.gain = 0.3}, {.voices = 2});
  NodeRef sum = add(g, saw, extra);
  NodeRef envelope = adsr(g, {.attack = 0.01, .sustain = 0.7, .release = release});
  return envelopedVoice(g, sum, envelope);
}

// A voice template: the signal that `makeSignal` builds in the voice's scope, under an envelope
// that holds while the key does and releases in `release` (a time control).
template <typename MakeSignal>
NodeRef voiceOf(Graph& g, double release, MakeSignal makeSignal) {
  VoiceScope voice(g);
  NodeRef signal = makeSignal();
  return envelopedVoice(g, signal, adsr(g, {.release = release}));
}

// Notes of every length from one tick on, overlapping, on `channel`.
void staggeredNotes(Song& song, int channel, int firstKey) {
  for (std::uint32_t i = 0; i < 12; ++i) {
    song.note(channel, 3 * i + (i % 2), 1 + i % 5, firstKey + static_cast<int>(i % 7) * 2,
              60 + static_cast<int>(i) * 5);
  }
}

NodeRef channel(Song& song, int c, NodeRef voice, ManagerSettings settings = {}) {
  NodeRef manager = voiceManager(song.graph, voice, settings);
  return song.channelOutput(c, song.channelList(c, {manager}), 1.0);
}

// A global that reads the channel's sum, read back by the channel's own voices: the voices see
// its previous frame.
Song cycleThroughAVoice() {
  Song song = shortSong();
  Graph& g = song.graph;
  NodeRef back = multiply(g, 0.0, 0.25);
  NodeRef out = channel(song, 0, sawVoice(g, back));
  g.setInput(back, 0, out);
  song.setOutput(out, 1.0);
  staggeredNotes(song, 0, 48);
  return song;
}

// Feedback inside the voice template itself.
Song cycleInsideAVoice() {
  Song song = shortSong();
  Graph& g = song.graph;
  NodeRef voice = voiceOf(g, 0.01, [&] {
    NodeRef saw = unisonOscillator(g, {.gain = 0.3});
    NodeRef loop = add(g, saw, 0.0);
    NodeRef damped = multiply(g, loop, 0.5);
    g.setInput(loop, 1, damped);
    return damped;
  });
  song.setOutput(channel(song, 0, voice), 1.0);
  staggeredNotes(song, 0, 50);
  return song;
}

// One-frame releases at tick lengths that split control periods: voices end and start between
// control frames, and a stolen voice is replaced in place.
Song voicesFreedMidPeriod() {
  Song song = shortSong(21);
  Graph& g = song.graph;
  NodeRef voice = voiceOf(g, 0.0, [&] { return unisonOscillator(g, {.gain = 0.5}); });
  song.setOutput(channel(song, 0, voice, {.polyphony = 3}), 1.0);
  for (std::uint32_t i = 0; i < 40; ++i) song.note(0, i * 2 + i % 3, 1 + i % 4, 40 + i, 100);
  return song;
}

// A global LFO read by two managers' voices and by the global graph, and a voice node read by
// two inputs of its voice.
Song nodesSharedByTwoInputs() {
  Song song = shortSong();
  Graph& g = song.graph;
  NodeRef lfo = oscillator(g, {.rate = hertz(3), .gain = 0.2});
  NodeRef smooth = biquad(g, BiquadMode::kLowpass, lfo, {.frequency = hertz(50)});
  NodeRef voice = voiceOf(g, 0.01, [&] {
    NodeRef saw = unisonOscillator(g, {.gain = 0.3});
    return multiply(g, saw, add(g, saw, smooth));
  });
  NodeRef a = channel(song, 0, voice);
  NodeRef b = channel(song, 1, sawVoice(g, lfo));
  song.setOutput(add(g, add(g, a, b), multiply(g, smooth, 0.1)), 1.0);
  staggeredNotes(song, 0, 48);
  staggeredNotes(song, 1, 55);
  return song;
}

// A gate that skips a sub-graph in some frames, whose noise is also read on another path: the
// shared node is then ticked where that path reaches it.
Song gateSkipsASharedNode() {
  Song song = shortSong();
  Graph& g = song.graph;
  NodeRef shared = noise(g, 0.0, 0.3);
  NodeRef square = oscillator(g, {.rate = hertz(200)}, {.waveform = Waveform::kPulse});
  NodeRef gated = gateSwitch(g, add(g, shared, noise(g, 0.5, 0.2)), square);
  NodeRef out = channel(song, 0, sawVoice(g, gated));
  song.setOutput(add(g, add(g, gated, out), multiply(g, shared, 0.5)), 1.0);
  staggeredNotes(song, 0, 60);
  return song;
}

// A channel's AutoOff asleep until its first note and again whenever its product is silent, one
// of them read twice; voices that draw noise behind it.
Song autoOffsSleepAndWake() {
  Song song = shortSong();
  Graph& g = song.graph;
  NodeRef voice = voiceOf(g, 0.005, [&] { return noise(g, 0.3, 0.4); });
  NodeRef a = channel(song, 0, voice);
  NodeRef b = channel(song, 1, sawVoice(g));
  NodeRef late = autoOff(g, add(g, b, noise(g, 0.0, 0.01)), 1.0);
  song.setOutput(add(g, add(g, a, late), multiply(g, a, 0.5)), 1.0);
  song.note(0, 40, 3, 60, 100);
  song.note(0, 90, 2, 62, 100);
  song.note(1, 20, 4, 50, 100);
  song.note(1, 120, 6, 52, 100);
  return song;
}

// Every kind of draw from the shared generator, in voices of two managers and, if asked, globally
// after them: which node gets which number depends on the order of ticks within each frame.
Song randomDraws(bool globalDraws) {
  Song song = shortSong();
  Graph& g = song.graph;
  NodeRef noisy = voiceOf(g, 0.003, [&] {
    NodeRef phases = unisonOscillator(g, {.gain = 0.2}, {.voices = 5, .randomPhases = true});
    return add(g, phases, multiply(g, randomValue(g, 0.5), noise(g, 0.7, 0.3)));
  });
  NodeRef a = channel(song, 0, noisy);
  NodeRef b = channel(song, 1, voiceOf(g, 0.004, [&] { return noise(g, 0.0, 0.2); }));
  if (globalDraws) {
    NodeRef steps = triggerSequencer(g, TriggerPattern::both({0xA5, 0x3C}, 10), 0.0, 0.0, 0.0, 1.0);
    b = add(g, b, multiply(g, steps, noise(g, 1.0, 0.1)));
  }
  song.setOutput(add(g, a, b), 1.0);
  staggeredNotes(song, 0, 40);
  staggeredNotes(song, 1, 45);
  return song;
}

// Voices of three managers computed ahead together: two noises in one template after random
// start phases, a noise alone, and a sequencer that draws whenever its pattern wraps with a
// random value held for the note. Notes end between control frames, so each draw must get the
// number that the frame-by-frame order gives it also after an ending voice hands its place in
// the list to another.
Song voicesDrawPlannedAhead() {
  Song song = shortSong(23);
  Graph& g = song.graph;
  NodeRef twoNoises = voiceOf(g, 0.002, [&] {
    NodeRef phases = unisonOscillator(g, {.gain = 0.2}, {.voices = 3, .randomPhases = true});
    NodeRef hiss = multiply(g, noise(g, 0.0, 0.3), noise(g, 0.6, 0.5));
    return add(g, phases, hiss);
  });
  NodeRef a = channel(song, 0, twoNoises, {.polyphony = 4});
  NodeRef b = channel(song, 1, voiceOf(g, 0.001, [&] { return noise(g, 0.4, 0.2); }));
  NodeRef sequenced = voiceOf(g, 0.003, [&] {
    NodeRef pulses = oscillator(g, {.rate = hertz(3000)}, {.waveform = Waveform::kPulse});
    NodeRef steps = triggerSequencer(g, TriggerPattern::both({0xA5, 0x3C}), trigger(g, pulses));
    return multiply(g, add(g, steps, randomValue(g, 0.5)), noise(g, 0.0, 0.3));
  });
  NodeRef c = channel(song, 2, sequenced);
  song.setOutput(add(g, add(g, a, b), c), 1.0);
  for (std::uint32_t i = 0; i < 30; ++i) {
    song.note(0, 2 * i, 1 + i % 3, 40 + static_cast<int>(i % 9), 100);
    song.note(1, 2 * i + i % 2, 1 + i % 4, 60 + static_cast<int>(i % 5), 90);
  }
  for (std::uint32_t i = 0; i < 10; ++i) song.note(2, 6 * i + 1, 2 + i % 5, 50, 80);
  return song;
}

// Noises below gates, drawing only in the frames a gate lets them run: two gates chosen by key
// share a noise (the second pulls it when the first is shut), and a third opens and shuts within
// control periods. Another manager's noise voices draw between them, and a third manager's voices
// gate a tone the same ways without drawing.
Song gatedNoisesPlannedAhead() {
  Song song = shortSong(19);
  Graph& g = song.graph;
  NodeRef gated = voiceOf(g, 0.002, [&] {
    NodeRef note = voiceNote(g, 1.0);
    NodeRef white = noise(g, 0.0, 1.0);
    NodeRef hiss = add(g, white, negate(g, onePole(g, white, 0.55)));
    NodeRef low =
        gateSwitch(g, onePole(g, hiss, -0.5), compare(g, note, semitones(42), CompareMode::kEqual));
    NodeRef high =
        gateSwitch(g, multiply(g, hiss, 0.5), compare(g, note, semitones(44), CompareMode::kEqual));
    NodeRef flicker = oscillator(g, {.rate = hertz(1700)}, {.waveform = Waveform::kPulse});
    NodeRef crackle = gateSwitch(g, noise(g, 0.5, 0.4), flicker);
    return add(g, add(g, low, high), crackle);
  });
  NodeRef a = channel(song, 0, gated, {.polyphony = 3});
  NodeRef b = channel(song, 1, voiceOf(g, 0.001, [&] { return noise(g, 0.0, 0.2); }));
  NodeRef gatedTone = voiceOf(g, 0.002, [&] {
    NodeRef tone = unisonOscillator(g, {.gain = 0.3});
    NodeRef flicker = oscillator(g, {.rate = hertz(900)}, {.waveform = Waveform::kPulse});
    NodeRef keyed = compare(g, voiceNote(g, 1.0), semitones(50), CompareMode::kGreater);
    return add(g, gateSwitch(g, onePole(g, tone, 0.3), flicker), gateSwitch(g, tone, keyed));
  });
  NodeRef c = channel(song, 2, gatedTone);
  song.setOutput(add(g, add(g, a, b), c), 1.0);
  for (std::uint32_t i = 0; i < 30; ++i) {
    song.note(0, 2 * i, 1 + i % 3, 42 + static_cast<int>(i % 4), 100);
    song.note(1, 2 * i + 1, 1 + i % 2, 60, 90);
    song.note(2, 2 * i, 1 + i % 4, 48 + static_cast<int>(i % 5), 90);
  }
  return song;
}

// Voices that read their pitch in every frame while it moves: one manager glides between
// overlapping notes, another follows a pitch offset that an LFO moves within control periods.
Song movingPitches() {
  Song song = shortSong(31);
  Graph& g = song.graph;
  auto pitchReader = [&] {
    return voiceOf(g, 0.004, [&] {
      NodeRef pitch = add(g, voiceNote(g), voicePitchedIncrement(g, 50.0));
      return multiply(g, oscillator(g, {.rate = hertz(300), .gain = 0.3}), pitch);
    });
  };
  NodeRef gliding = voiceManager(g, pitchReader(), {}, 0.0, beats(0.5));
  NodeRef lfo = oscillator(g, {.rate = hertz(700), .gain = 0.05});
  NodeRef bending = voiceManager(g, pitchReader(), {}, lfo);
  NodeRef a = song.channelOutput(0, song.channelList(0, {gliding}), 1.0);
  NodeRef b = song.channelOutput(1, song.channelList(1, {bending}), 1.0);
  song.setOutput(add(g, a, b), 1.0);
  staggeredNotes(song, 0, 48);
  staggeredNotes(song, 1, 52);
  return song;
}

// Nodes that read the current voice: in the template, and a global one inside a voice's graph
// whose value depends on which voice reaches it first in a frame.
Song currentVoiceReaders() {
  Song song = shortSong();
  Graph& g = song.graph;
  NodeRef voice = voiceOf(g, 0.01, [&] {
    NodeRef shared;
    {
      GlobalScope global(g);
      shared = multiply(g, voiceNote(g), voiceVelocity(g));
    }
    NodeRef knob = controller(g, 0, 7, 0.5);
    NodeRef readers = add(g, add(g, voiceTrigger(g), voiceGate(g, knob)), shared);
    NodeRef pitched = oscillator(g, {.rate = voicePitchedIncrement(g), .gain = 0.3});
    return add(g, pitched, readers);
  });
  song.setOutput(channel(song, 0, voice), 1.0);
  staggeredNotes(song, 0, 36);
  for (std::uint32_t tick = 1; tick < 40; tick += 3) song.controller(0, tick, 7, 10 + 3 * tick);
  return song;
}

// Globals that only voices reach (computed ahead with the voices, taken back when no voice asks
// for them in a frame), one of them drawing noise.
Song globalsOnlyVoicesReach() {
  Song song = shortSong();
  Graph& g = song.graph;
  NodeRef lfo = oscillator(g, {.rate = hertz(5), .gain = 0.3});
  NodeRef hiss = noise(g, 0.2, 0.05);
  NodeRef voice = sawVoice(g, add(g, lfo, hiss), 0.001);
  NodeRef filtered = biquad(g, BiquadMode::kLowpass, channel(song, 0, voice), {});
  song.setOutput(filtered, 1.0);
  song.note(0, 10, 2, 60, 100);
  song.note(0, 50, 1, 64, 100);
  song.note(0, 51, 3, 67, 100);
  song.note(0, 120, 4, 60, 100);
  return song;
}

// The arpeggiator steps through held keys with rests and ties; its notes start and end between
// control frames.
Song arpeggiator() {
  Song song = shortSong(29);
  Graph& g = song.graph;
  std::vector<ArpStep> steps = {{.offset = 0, .gate = 3, .velocity = 100},
                                kRest,
                                {.offset = 12, .gate = 1, .velocity = 80},
                                {.offset = -5, .gate = 0, .velocity = 90}};
  ManagerSettings settings{.arpMode = 1, .arpOctaves = 2, .arpPattern = song.addPattern(steps)};
  NodeRef manager = voiceManager(g, sawVoice(g, 0.0, 0.002), settings, 0.0, 0.0, 0.05);
  song.setOutput(song.channelOutput(0, song.channelList(0, {manager}), 1.0), 1.0);
  song.note(0, 5, 60, 48, 100);
  song.note(0, 7, 40, 52, 100);
  song.note(0, 80, 50, 55, 100);
  return song;
}

// A gate in the global graph above a manager, one with the arpeggiator: the gate ticks the
// managers only in the frames in which it is open, so their voices and arpeggio steps must not
// run ahead through the frames in which it is shut.
Song gateAboveManagers() {
  Song song = shortSong(23);
  Graph& g = song.graph;
  NodeRef plain =
      channel(song, 0, voiceOf(g, 0.0, [&] { return unisonOscillator(g, {.gain = 0.4}); }),
              {.polyphony = 3});
  std::vector<ArpStep> steps = {{.offset = 0, .gate = 1, .velocity = 100},
                                {.offset = 7, .gate = 3, .velocity = 70}};
  ManagerSettings arp{.arpMode = 1, .arpPattern = song.addPattern(steps)};
  NodeRef arpeggiated = voiceManager(g, sawVoice(g, 0.0, 0.0), arp, 0.0, 0.0, 0.01);
  NodeRef b = song.channelOutput(1, song.channelList(1, {arpeggiated}), 1.0);
  NodeRef pulses = oscillator(g, {.rate = hertz(1100)}, {.waveform = Waveform::kPulse});
  song.setOutput(gateSwitch(g, add(g, plain, b), pulses), 1.0);
  for (std::uint32_t i = 0; i < 40; ++i) song.note(0, i * 2 + i % 3, 1 + i % 4, 40 + i, 100);
  song.note(1, 3, 90, 50, 100);
  song.note(1, 20, 60, 55, 100);
  return song;
}

// Filtered saw unisons, several voices at once, computed ahead in pairs: a key-tracking cascade
// (each voice reads its own note) behind random start phases, under a manager whose pitch offset
// moves (each voice its own track), and a four-stage shelf under one whose pitch stands; their
// envelopes release slowly, so paired voices hold and release together at their own levels.
Song pairedFilterVoices() {
  Song song = shortSong(29);
  Graph& g = song.graph;
  auto filtered = [&](BiquadMode mode, const FilterOptions& options) {
    return voiceOf(g, 0.3, [&] {
      // One drawer a voice: its draws keep their order in pairs.
      NodeRef saw = unisonOscillator(
          g, {.gain = 0.3},
          {.voices = 3, .followPitch = true, .randomPhases = mode == BiquadMode::kLowpass});
      return biquad(g, mode, saw, {.frequency = 0.6, .resonance = 0.1, .gain = 0.9}, options);
    });
  };
  NodeRef lfo = oscillator(g, {.rate = hertz(300), .gain = 0.02});
  NodeRef tracking = voiceManager(
      g, filtered(BiquadMode::kLowpass, {.stagePairs = 1, .keyTracking = true}), {}, lfo);
  NodeRef shelf = voiceManager(g, filtered(BiquadMode::kHighShelf, {.stagePairs = 2}), {});
  NodeRef a = song.channelOutput(0, song.channelList(0, {tracking}), 1.0);
  NodeRef b = song.channelOutput(1, song.channelList(1, {shelf}), 1.0);
  song.setOutput(add(g, a, b), 1.0);
  for (int c = 0; c < 2; ++c) {
    for (std::uint32_t i = 0; i < 15; ++i) {
      song.note(c, 2 * i + (i % 3), 3 + i % 7, 40 + static_cast<int>(i % 5) * 7 + c,
                50 + static_cast<int>(i) * 4);
    }
  }
  return song;
}

// Voices computed ahead in pairs that draw at their first control frame, twice each: the draws
// keep the order of the voices one at a time (all of one voice's, then the next one's).
Song pairedVoicesDrawAtStart() {
  Song song = shortSong(32);
  Graph& g = song.graph;
  NodeRef voice = voiceOf(g, 0.01, [&] {
    NodeRef a = unisonOscillator(g, {.gain = 0.2}, {.voices = 5, .randomPhases = true});
    NodeRef b = unisonOscillator(
        g, {.gain = 0.2}, {.waveform = Waveform::kTriangle, .voices = 3, .randomPhases = true});
    return add(g, a, b);
  });
  song.setOutput(channel(song, 0, voice), 1.0);
  for (std::uint32_t i = 0; i < 12; ++i) song.note(0, 4 * (i / 3), 6, 50 + static_cast<int>(i), 90);
  return song;
}

// Paired falling saws whose phases cannot stay finite: an infinite phase offset makes every
// frame a NaN, whose sign the voices one at a time decide, and their root takes the NaN saw as its
// alive input, which keeps them sounding (their channel's list reaches the root beside its
// AutoOff, which a NaN would put to sleep at once); and voices of ordinary offsets.
Song pairedSawsOutOfRange() {
  Song song = shortSong(32);
  Graph& g = song.graph;
  auto saws = [&](bool endless) {
    const double offset = endless ? static_cast<double>(INFINITY) : 0.3;
    VoiceScope voice(g);
    NodeRef saw = unisonOscillator(g, {.phase = offset, .width = 0.25, .gain = 0.2}, {.voices = 3});
    NodeRef envelope = adsr(g, {.release = 0.01});
    return voiceOut(g, saw, envelope, endless ? saw : aliveTest(g, envelope));
  };
  NodeRef endless = song.channelList(0, {voiceManager(g, saws(true), {})});
  NodeRef awake = add(g, endless, song.channelOutput(0, 0.5, 1.0));
  song.setOutput(add(g, awake, channel(song, 1, saws(false))), 1.0);
  for (int c = 0; c < 2; ++c) {
    for (std::uint32_t i = 0; i < 8; ++i) {
      song.note(c, 3 * (i / 2), 5, 50 + static_cast<int>(i), 90);
    }
  }
  return song;
}

// Voices that sound two by two, every one of them in a pair, and end in the middle of a span:
// their sums must not be taken ahead past a voice's last frame (where an exponential release
// leaves a level that is not yet 0).
Song pairedVoicesEndMidSpan() {
  Song song = shortSong();
  Graph& g = song.graph;
  VoiceScope scope(g);
  NodeRef saw = unisonOscillator(g, {.gain = 0.3}, {.voices = 2, .followPitch = true});
  NodeRef voice = envelopedVoice(g, saw, adsr(g, {.release = 0.01}, {.exponential = true}));
  song.setOutput(channel(song, 0, voice), 1.0);
  for (std::uint32_t i = 0; i < 12; ++i) {
    for (int key : {50, 57}) song.note(0, 4 * i, 1 + i % 3, key + static_cast<int>(i % 5), 100);
  }
  return song;
}

// Chords of five to eight notes of the race's kind of voice (a steady saw unison through a
// two-stage lowpass, an envelope scaled by the velocity), so that voices run four at a time where
// the processor has AVX-512: held in their sustain and released together, and chords that start
// while others still sound or release, so that some of the four are in other stages.
Song voicesFourAtATime() {
  Song song = shortSong(41);
  Graph& g = song.graph;
  VoiceScope scope(g);
  NodeRef saw = unisonOscillator(g, {.gain = 0.2}, {.voices = 4, .followPitch = true});
  NodeRef low = biquad(g, BiquadMode::kLowpass, saw, {.frequency = 0.65, .resonance = 0.05},
                       {.stagePairs = 1});
  NodeRef envelope = adsr(
      g, {.attack = 0.02, .decay = 0.03, .sustain = 0.6, .release = 0.04, .gain = voiceVelocity(g)},
      {.exponential = true});
  song.setOutput(channel(song, 0, envelopedVoice(g, low, envelope)), 1.0);
  for (std::uint32_t chord = 0; chord < 6; ++chord) {
    const int notes = 5 + static_cast<int>(chord % 4);
    for (int k = 0; k < notes; ++k) {
      song.note(0, chord * 12 + chord % 3, 14 + (k % 2) * 6, 40 + 3 * k + static_cast<int>(chord),
                60 + 7 * k);
    }
  }
  return song;
}

// Chords of filtered saw unisons that draw their start phases, beside a noise that draws in every
// frame: the chords' voices are computed ahead with the noise's draws planned, and those that draw
// nothing in a span (all but the ones starting in it) run side by side; some start while others
// hold, release or end between control frames.
Song quietVoicesBesideDrawingOnes() {
  Song song = shortSong(31);
  Graph& g = song.graph;
  NodeRef chords = voiceOf(g, 0.02, [&] {
    NodeRef saw = unisonOscillator(g, {.gain = 0.2},
                                   {.voices = 5, .followPitch = true, .randomPhases = true});
    return biquad(g, BiquadMode::kLowpass, saw, {.frequency = 0.6, .resonance = 0.05},
                  {.stagePairs = 1});
  });
  // The noise's manager runs first, so that its draws come before the chords' in a frame.
  NodeRef a = channel(song, 0, voiceOf(g, 0.003, [&] { return noise(g, 0.2, 0.1); }));
  NodeRef b = channel(song, 1, chords);
  song.setOutput(add(g, a, b), 1.0);
  for (std::uint32_t chord = 0; chord < 6; ++chord) {
    song.note(0, chord * 10, 4, 60, 90);
    const int notes = 2 + static_cast<int>(chord % 5);
    for (int k = 0; k < notes; ++k) {
      song.note(1, chord * 10 + static_cast<std::uint32_t>(k % 2), 8 + (k % 3) * 3,
                45 + 4 * k + static_cast<int>(chord), 70 + 5 * k);
    }
  }
  return song;
}

// Effects with long state behind a voice: an echo and a reverb at the root.
Song effectsBehindVoices() {
  Song song = shortSong();
  Graph& g = song.graph;
  NodeRef voices = channel(song, 0, sawVoice(g));
  NodeRef echo = echoDelay(g, voices, {.time = seconds(0.01), .feedback = 0.5, .mix = 0.5},
                           {.pingPong = true});
  song.setOutput(reverb(g, echo, {.room = 0.7}), 1.0);
  staggeredNotes(song, 0, 50);
  return song;
}

struct ScheduleCase {
  std::string name;
  std::function<Song()> make;
  // A failure names the case rather than dumping its bytes.
  friend void PrintTo(const ScheduleCase& c, std::ostream* os) { *os << c.name; }
};

class ScheduledRender : public ::testing::TestWithParam<ScheduleCase> {};

TEST_P(ScheduledRender, GivesTheFrameByFrameReferencesBytes) {
  Song song = GetParam().make();
  Render reference = renderWhole(song, song.totalFrames, true);
  ASSERT_NE(std::count(reference.frames.begin(), reference.frames.end(), 0.0f),
            static_cast<std::ptrdiff_t>(reference.frames.size()))
      << "the song is silent";
  for (std::uint64_t chunk : {std::uint64_t{6000}, std::uint64_t{7}, std::uint64_t{1}}) {
    for (VoicePath path : voicePaths()) {
      SCOPED_TRACE("calls of " + std::to_string(chunk) + " frames, " + describe(path));
      Render scheduled = renderWhole(song, chunk, false, path);
      ASSERT_EQ(scheduled.frames.size(), reference.frames.size());
      std::size_t first = 0;
      while (first < reference.frames.size() &&
             std::memcmp(&scheduled.frames[first], &reference.frames[first], sizeof(float)) == 0) {
        ++first;
      }
      EXPECT_EQ(first, reference.frames.size())
          << "frame " << first / 2 << " lane " << first % 2 << ": " << scheduled.frames[first]
          << " against " << reference.frames[first];
      EXPECT_EQ(std::memcmp(&scheduled.random, &reference.random, sizeof(RandomState)), 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    TinySongs, ScheduledRender,
    ::testing::Values(ScheduleCase{"CycleThroughAVoice", cycleThroughAVoice},
                      ScheduleCase{"CycleInsideAVoice", cycleInsideAVoice},
                      ScheduleCase{"VoicesFreedMidPeriod", voicesFreedMidPeriod},
                      ScheduleCase{"NodesSharedByTwoInputs", nodesSharedByTwoInputs},
                      ScheduleCase{"GateSkipsASharedNode", gateSkipsASharedNode},
                      ScheduleCase{"AutoOffsSleepAndWake", autoOffsSleepAndWake},
                      ScheduleCase{"VoicesDrawInterleaved", [] { return randomDraws(false); }},
                      ScheduleCase{"VoicesAndGlobalsDraw", [] { return randomDraws(true); }},
                      ScheduleCase{"VoicesDrawPlannedAhead", voicesDrawPlannedAhead},
                      ScheduleCase{"GatedNoisesPlannedAhead", gatedNoisesPlannedAhead},
                      ScheduleCase{"CurrentVoiceReaders", currentVoiceReaders},
                      ScheduleCase{"GlobalsOnlyVoicesReach", globalsOnlyVoicesReach},
                      ScheduleCase{"Arpeggiator", arpeggiator},
                      ScheduleCase{"GateAboveManagers", gateAboveManagers},
                      ScheduleCase{"MovingPitches", movingPitches},
                      ScheduleCase{"EffectsBehindVoices", effectsBehindVoices},
                      ScheduleCase{"PairedFilterVoices", pairedFilterVoices},
                      ScheduleCase{"PairedVoicesDrawAtStart", pairedVoicesDrawAtStart},
                      ScheduleCase{"PairedSawsOutOfRange", pairedSawsOutOfRange},
                      ScheduleCase{"PairedVoicesEndMidSpan", pairedVoicesEndMidSpan},
                      ScheduleCase{"VoicesFourAtATime", voicesFourAtATime},
                      ScheduleCase{"QuietVoicesBesideDrawingOnes", quietVoicesBesideDrawingOnes}),
    ::testing::PrintToStringParamName());

}  // namespace
}  // namespace exemusic::testing
