// The instruments. Each channel's voice template is built inside a VoiceScope; everything it
// shares across voices (LFOs, wave sources of the song) is global.
#include "song/instruments.h"

#include <cmath>

#include "song/score.h"
#include "songkit/effects.h"
#include "songkit/filters.h"
#include "songkit/generators.h"
#include "songkit/nodes.h"
#include "songkit/samples.h"
#include "songkit/voices.h"

namespace instruments {

using namespace songkit;

namespace {

// Control values are computed with basic arithmetic only, so that the song file is the same
// on every machine whatever its maths library.

double cubeRoot(double x) {
  double r = x > 1 ? x : 1;
  for (int i = 0; i < 200; ++i) r = (2 * r + x / (r * r)) / 3;
  return r;
}

double log2Of(double x) {
  int exponent;
  double m = std::frexp(x, &exponent);  // exact: x = m 2^e, m in [0.5, 1)
  double z = (m - 1) / (m + 1), z2 = z * z, sum = 0, power = z;
  for (int k = 1; k < 60; k += 2, power *= z2) sum += power / k;
  return exponent + 2 * sum / 0.69314718055994530942;
}

// An envelope time control lasting `s` seconds (the envelope maps t to t^3 x 418381.75 + 1
// frames).
double seconds(double s) {
  return cubeRoot(s * 44100 / 418381.75);
}

// A filter frequency control for `hz` in the default mapping (each 0.1 an octave, 1.0 just
// below Nyquist).
double hertz(double hz) {
  return 1 + log2Of(hz / 22050) / 10;
}

// A pitch in the 1/128-per-semitone units of pitch inputs.
double semitones(double n) {
  return n / 128;
}

// A UnisonOscillator's additional-increment input for a fixed frequency (it runs at half it).
double fixedRate(double hz) {
  return 2 * hz / 44100;
}

// A tempo-synced length control for note length table index i.
double noteLength(int index) {
  return (index + 0.5) / 32;
}

constexpr double kSixteenth = 9;  // note length table indices
constexpr double kEighth = 12;
constexpr double kDottedEighth = 14;

// One channel played by one voice manager: `buildVoice` makes the per-voice template and
// returns its root; the result is the channel's list of managers.
template <typename BuildVoice>
NodeRef instrument(Song& song, int channel, const ManagerSettings& settings, BuildVoice buildVoice,
                   In glide = 0.0, In arpStep = 0.0) {
  NodeRef root;
  {
    VoiceScope scope(song.graph);
    root = buildVoice();
  }
  return song.channelList(channel, {voiceManager(song.graph, root, settings, 0.0, glide, arpStep)});
}

}  // namespace

NodeRef kick(Song& song) {
  Graph& g = song.graph;
  NodeRef list =
      instrument(song, score::kKick, {.lowestKey = 36, .highestKey = 36, .polyphony = 3}, [&] {
        // A sine falling from 160 Hz to 48 Hz, a click of noise, a short exponential body.
        NodeRef pitchEnv =
            adsr(g, 0.0, seconds(0.07), 0.0, seconds(0.07), 1.0, {.exponential = true});
        NodeRef rate = add(g, fixedRate(48), multiply(g, pitchEnv, fixedRate(112)));
        NodeRef body =
            unisonOscillator(g, rate, 0.0, 1.0, 0.0, 0.0, 1.0, {.waveform = Waveform::kSineBurst});
        NodeRef click =
            multiply(g, noise(g, 0.0, 0.25), adsr(g, 0.0, seconds(0.006), 0.0, seconds(0.006)));
        NodeRef amp = adsr(g, 0.0, seconds(0.32), 0.0, seconds(0.1), voiceVelocity(g, 1.0),
                           {.exponential = true});
        return envelopedVoice(g, add(g, body, click), amp);
      });
  return drive(g, list, 0.2);
}

NodeRef snare(Song& song) {
  Graph& g = song.graph;
  return instrument(song, score::kSnare, {.lowestKey = 38, .highestKey = 38, .polyphony = 3}, [&] {
    NodeRef rattle = svf(g, noise(g, 0.3, 1.0), 0.55, 0.3, kSvfBandpass, {.squaredControl = true});
    NodeRef tone = unisonOscillator(g, fixedRate(190), 0.0, 0.4, 0.0, 0.0, 0.6,
                                    {.waveform = Waveform::kTriangle});
    NodeRef toneEnv = adsr(g, 0.0, seconds(0.05), 0.0, seconds(0.05), 1.0, {.exponential = true});
    // Noise and tone blended, then the 808-style clap from the bank on top.
    NodeRef body = crossfade(g, rattle, multiply(g, tone, toneEnv), 0.35);
    NodeRef clap = samplePlayer(g, SampleFrom::node(dlsWave(g, kWaveClaps)), 0.0, 0.0);
    NodeRef amp = adsr(g, 0.0, seconds(0.16), 0.0, seconds(0.08), voiceVelocity(g, 1.0),
                       {.exponential = true});
    return voiceOut(g, add(g, multiply(g, body, amp), multiply(g, clap, 0.7)), 1.0,
                    aliveTest(g, amp));
  });
}

NodeRef hats(Song& song) {
  Graph& g = song.graph;
  NodeRef list =
      instrument(song, score::kHats, {.lowestKey = 42, .highestKey = 44, .polyphony = 3}, [&] {
        // Two sounds in one template, chosen by key: 42 a closed hat, 44 a soft tick.
        NodeRef note = voiceNote(g, 1.0);
        NodeRef white = noise(g, 0.0, 1.0);
        // White noise minus its low-passed self: only the hiss is left.
        NodeRef hiss = add(g, white, negate(g, onePole(g, white, 0.55)));
        NodeRef closedEnv =
            adsr(g, 0.0, seconds(0.035), 0.0, seconds(0.03), 1.0, {.exponential = true});
        NodeRef closed = gateSwitch(g, multiply(g, onePole(g, hiss, -0.5), closedEnv),
                                    compare(g, note, semitones(42), CompareMode::kEqual));
        NodeRef tickEnv =
            adsr(g, 0.0, seconds(0.015), 0.0, seconds(0.015), 1.0, {.exponential = true});
        NodeRef tick = gateSwitch(g, multiply(g, hiss, tickEnv),
                                  compare(g, note, semitones(44), CompareMode::kEqual));
        NodeRef env = adsr(g, 0.0, seconds(0.2), 0.0, seconds(0.05), voiceVelocity(g, 1.0),
                           {.exponential = true});
        return voiceOut(g, add(g, closed, tick), env, aliveTest(g, env));
      });
  // The hats drift slowly between the sides.
  NodeRef drift = oscillator(g, 0.3, 0.0, 0.5, 0.5, {.waveform = Waveform::kTriangle});
  return pan(g, list, add(g, drift, 0.25));
}

NodeRef percussion(Song& song) {
  Graph& g = song.graph;
  return instrument(
      song, score::kPercussion, {.lowestKey = 60, .highestKey = 62, .polyphony = 3}, [&] {
        // A shaker on its own sixteenth clock.
        TriggerPattern shakerSteps = TriggerPattern::both({0b10110110, 0b11011011}, kSixteenth);
        NodeRef shakerGate = triggerSequencer(g, shakerSteps);
        NodeRef shakerEnv = envelopeFollower(g, shakerGate, 0.0, 0.04);
        NodeRef shaker = multiply(
            g, svf(g, noise(g, 0.0, 1.0), 0.75, 0.4, kSvfBandpass, {.squaredControl = true}),
            shakerEnv);
        // A wood block stepped by eighth-note pulses through an edge trigger.
        NodeRef eighths = oscillator(g, 0.5 + semitones(12), 0.0, 0.5, 1.0,
                                     {.waveform = Waveform::kPulse, .tempoSync = true});
        TriggerPattern blockSteps = TriggerPattern::both({0b01001001});
        NodeRef blockGate = triggerSequencer(g, blockSteps, trigger(g, eighths));
        NodeRef block = multiply(g,
                                 unisonOscillator(g, fixedRate(1150), 0.0, 1.0, 0.0, 0.0, 0.8,
                                                  {.waveform = Waveform::kSineBurst}),
                                 envelopeFollower(g, blockGate, 0.0, 0.02));
        NodeRef env = adsr(g, 0.0, 0.0, 1.0, seconds(0.05), voiceVelocity(g, 0.8));
        // Every bar lands somewhere else in the stereo field.
        NodeRef position = add(g, 0.5, randomValue(g, 0.35));
        return voiceOut(g, pan(g, add(g, multiply(g, shaker, 0.5), block), position), env,
                        aliveTest(g, env));
      });
}

// Glide on: one voice slides between overlapping notes.
NodeRef bass(Song& song) {
  Graph& g = song.graph;
  return instrument(
      song, score::kBass, {.lowestKey = 24, .highestKey = 72},
      [&] {
        NodeRef saw =
            unisonOscillator(g, 0.0, 0.0, 0.5, 0.0, 0.0, 0.5,
                             {.waveform = Waveform::kSaw, .voices = 2, .followPitch = true});
        NodeRef sub = unisonOscillator(g, 0.0, 0.0, 1.0, semitones(-12), 0.0, 0.6,
                                       {.waveform = Waveform::kSineBurst, .followPitch = true});
        NodeRef filterEnv = adsr(g, 0.0, seconds(0.18), 0.25, seconds(0.1));
        NodeRef cutoff =
            add(g, controller(g, score::kBass, score::kCutoff, 0.35), multiply(g, filterEnv, 0.15));
        NodeRef filtered = svf(g, saw, cutoff, 0.35, kSvfLowpass, {.squaredControl = true});
        NodeRef amp =
            adsr(g, seconds(0.004), seconds(0.3), 0.75, seconds(0.08), voiceVelocity(g, 1.0));
        return envelopedVoice(g, shaper(g, add(g, filtered, sub), 0.35), amp);
      },
      noteLength(3));
}

NodeRef pad(Song& song) {
  Graph& g = song.graph;
  NodeRef wobble;
  {
    GlobalScope global(g);
    wobble = oscillator(g, 0.42, 0.0, 1.0, 0.04,
                        {.waveform = Waveform::kSineBurst, .output = OscillatorOutput::kBipolar});
  }
  return instrument(song, score::kPad, {.lowestKey = 36, .highestKey = 96, .polyphony = 2}, [&] {
    NodeRef saws = unisonOscillator(
        g, 0.0, 0.0, 0.5, 0.0, 0.0, 0.35,
        {.waveform = Waveform::kSaw, .voices = 5, .followPitch = true, .randomPhases = true});
    NodeRef cutoff = add(g, controller(g, score::kPad, score::kCutoff, 0.85), wobble);
    NodeRef filtered = biquad(g, BiquadMode::kLowpass, saws, cutoff, 0.05, 0.75, {.stagePairs = 1});
    NodeRef amp = adsr(g, seconds(0.45), seconds(0.8), 0.8, seconds(0.9), voiceVelocity(g, 1.0));
    return envelopedVoice(g, filtered, amp);
  });
}

NodeRef arpeggio(Song& song) {
  Graph& g = song.graph;
  // Sixteenth steps with rests and ties: notes, a rest, a tie that holds the previous note,
  // and octave jumps.
  const ArpStep n{0, 2, 110}, accent{0, 3, 127}, up{12, 1, 96}, tie{0, 3, 0};
  int pattern = song.addPattern(
      {accent, n, kRest, n, tie, up, n, kRest, accent, n, tie, up, kRest, n, up, n});
  NodeRef list = instrument(
      song, score::kArp,
      {.lowestKey = 48,
       .highestKey = 96,
       .arpMode = 1,
       .arpOctaves = 2,
       .arpPattern = pattern,
       .polyphony = 3},
      [&] {
        NodeRef width =
            add(g, 0.3, oscillator(g, 0.35, 0.0, 1.0, 0.15, {.waveform = Waveform::kTriangle}));
        NodeRef tone =
            unisonOscillator(g, 0.0, 0.0, width, 0.0, 0.0, 0.5,
                             {.waveform = Waveform::kPulse, .voices = 2, .followPitch = true});
        NodeRef cutoff = controller(g, score::kArp, score::kCutoff, 0.9);
        NodeRef filtered = biquad(g, BiquadMode::kLowpass, tone, cutoff, 0.12);
        NodeRef amp = adsr(g, 0.0, seconds(0.15), 0.35, seconds(0.09), voiceVelocity(g, 1.0));
        return envelopedVoice(g, filtered, amp);
      },
      0.0, noteLength(kSixteenth));
  return echoDelay(
      g, list, {.time = noteLength(kDottedEighth), .feedback = 0.42, .damping = 0.35, .mix = 0.3},
      {.mode = DelayTime::kNoteLength, .pingPong = true});
}

NodeRef pluck(Song& song) {
  Graph& g = song.graph;
  return instrument(song, score::kPluck, {.lowestKey = 48, .highestKey = 100, .polyphony = 2}, [&] {
    // A slow random drift of a few cents, different for every note.
    NodeRef drift = sampleGlide(g, noise(g, 0.0, 1.0), 0.012, 1.0);
    NodeRef tone =
        unisonOscillator(g, 0.0, 0.0, 0.5, 0.0, multiply(g, drift, 0.08), 0.45,
                         {.waveform = Waveform::kTriangle, .voices = 3, .followPitch = true});
    NodeRef filterEnv = adsr(g, 0.0, seconds(0.12), 0.0, seconds(0.1), 1.0, {.exponential = true});
    NodeRef filtered = svf(g, tone, add(g, 0.18, multiply(g, filterEnv, 0.5)), 0.2, kSvfLowpass,
                           {.squaredControl = true});
    NodeRef amp = adsr(g, 0.0, seconds(0.5), 0.0, seconds(0.35), voiceVelocity(g, 1.0),
                       {.exponential = true});
    NodeRef dry = multiply(g, filtered, amp);
    // Each note has a small room of its own, fed through a short pre-delay.
    NodeRef room = reverb(g, delay(g, dry, 0.15, DelayTime::kUnit128Ms),
                          {.level = 0.3, .room = 0.45, .damping = 0.5, .mix = 0.3, .width = 1.0});
    return voiceOut(g, add(g, dry, room), 1.0, aliveTest(g, amp));
  });
}

NodeRef choir(Song& song) {
  Graph& g = song.graph;
  NodeRef scan;
  {
    GlobalScope global(g);
    scan = oscillator(g, 0.38, 0.0, 0.5, 1.0, {.waveform = Waveform::kTriangle});
  }
  NodeRef list =
      instrument(song, score::kChoir, {.lowestKey = 48, .highestKey = 96, .polyphony = 2}, [&] {
        // The bank's sung "aah" cut into single cycles, played as a sustained wavetable whose
        // scan moves slowly through the cycles. The pitch is taken once, when the table is built.
        NodeRef pitch = add(g, voiceNote(g, 1.0), semitones(-60));
        NodeRef cycles = grainTable(
            g, SampleFrom::node(dlsWave(g, kWaveAahsC4)), scan, pitch,
            Stereo{static_cast<float>(grainCount(168)), static_cast<float>(grainCount(150))},
            Stereo{static_cast<float>(grainCount(40)), static_cast<float>(grainCount(80))},
            {.declick = true});
        NodeRef amp =
            adsr(g, seconds(0.35), seconds(0.5), 0.85, seconds(0.8), voiceVelocity(g, 1.0));
        return envelopedVoice(g, cycles, amp);
      });
  return multiply(g, list, controller(g, score::kChoir, score::kLevel, 1.0));
}

NodeRef speech(Song& song) {
  Graph& g = song.graph;
  NodeRef text = songkit::speech(
      song,
      "<lang langid=\"409\">Every sound you hear is <emph>computed</emph>, right now, from "
      "nothing but numbers.</lang>");
  NodeRef list =
      instrument(song, score::kSpeech, {.lowestKey = 60, .highestKey = 60, .polyphony = 3}, [&] {
        NodeRef words = samplePlayer(g, SampleFrom::node(text), 0.0, 0.0);
        NodeRef amp = adsr(g, 0.0, 0.0, 1.0, seconds(0.3), voiceVelocity(g, 1.0));
        return envelopedVoice(g, words, amp);
      });
  return echoDelay(g, list,
                   {.time = noteLength(kEighth), .feedback = 0.3, .damping = 0.5, .mix = 0.2},
                   {.mode = DelayTime::kNoteLength, .pingPong = true});
}

NodeRef chops(Song& song) {
  Graph& g = song.graph;
  return instrument(song, score::kChops, {.lowestKey = 40, .highestKey = 100, .polyphony = 2}, [&] {
    NodeRef note = voiceNote(g, 1.0);
    // Keys up to 80 play the sung chop (recorded on A3), higher keys the metal bar (on A4).
    NodeRef vocal =
        samplePlayer(g, SampleFrom::slot(kSlotVocalChop), 0.0, add(g, note, semitones(-57)));
    NodeRef metal =
        samplePlayer(g, SampleFrom::slot(kSlotMetalHit), 0.0, add(g, note, semitones(-69)));
    NodeRef high = compare(g, note, semitones(80), CompareMode::kGreater);
    NodeRef low = compare(g, semitones(80), note, CompareMode::kGreaterEqual);
    NodeRef amp = adsr(g, 0.0, 0.0, 1.0, seconds(0.06), voiceVelocity(g, 1.0));
    return envelopedVoice(g, add(g, gateSwitch(g, vocal, low), gateSwitch(g, metal, high)), amp);
  });
}

NodeRef strings(Song& song) {
  Graph& g = song.graph;
  return instrument(
      song, score::kStrings, {.lowestKey = 36, .highestKey = 96, .polyphony = 2}, [&] {
        NodeRef pitch = add(g, voiceNote(g, 1.0), semitones(-55));
        // The bank's synth strings as a sustained wavetable, with a detuned saw section below.
        NodeRef wave = grainTable(
            g, SampleFrom::node(dlsWave(g, kWaveSynthStringsG3)), 0.5, pitch,
            Stereo{static_cast<float>(grainCount(225)), static_cast<float>(grainCount(200))},
            Stereo{static_cast<float>(grainCount(32)), static_cast<float>(grainCount(150))},
            {.declick = true});
        NodeRef section = unisonOscillator(
            g, 0.0, 0.0, 0.5, 0.0, 0.0, 0.2,
            {.waveform = Waveform::kSaw, .voices = 4, .followPitch = true, .randomPhases = true});
        NodeRef soft = biquad(g, BiquadMode::kLowpass, add(g, wave, section), hertz(3500), 0.0);
        NodeRef amp =
            adsr(g, seconds(0.6), seconds(1.0), 0.85, seconds(1.2), voiceVelocity(g, 1.0));
        return envelopedVoice(g, soft, amp);
      });
}

NodeRef counter(Song& song) {
  Graph& g = song.graph;
  return instrument(
      song, score::kCounter, {.lowestKey = 36, .highestKey = 100, .polyphony = 2}, [&] {
        NodeRef piano = samplePlayer(g, SampleFrom::node(dlsWave(g, kWavePianoC5)), 0.0,
                                     add(g, voiceNote(g, 1.0), semitones(-72)));
        NodeRef bright =
            biquad(g, BiquadMode::kHighShelf, piano, hertz(3000), 0.0, 0.75 + 4.0 / 128);
        NodeRef amp = adsr(g, 0.0, 0.0, 1.0, seconds(0.25), voiceVelocity(g, 1.0));
        return envelopedVoice(g, bright, amp);
      });
}

NodeRef riser(Song& song) {
  Graph& g = song.graph;
  return instrument(song, score::kRiser, {.lowestKey = 60, .highestKey = 60, .polyphony = 3}, [&] {
    NodeRef sweep = controller(g, score::kRiser, score::kCutoff, 1.0);
    // Pink noise sampled and glided at a rate that climbs with the sweep: a colour that brightens.
    NodeRef coloured = sampleGlide(g, noise(g, 1.0, 1.0), add(g, 0.55, multiply(g, sweep, 0.45)),
                                   1.0, {.rate = GlideRate::kFree});
    NodeRef focused = svf(g, coloured, add(g, 0.1, multiply(g, sweep, 0.5)), 0.5, kSvfBandpass,
                          {.squaredControl = true});
    NodeRef tone = unisonOscillator(g, 0.0, 0.0, 0.5, multiply(g, sweep, semitones(24)), 0.0, 0.15,
                                    {.waveform = Waveform::kSaw, .voices = 3, .followPitch = true});
    NodeRef amp =
        adsr(g, seconds(1.5), 0.0, 1.0, seconds(0.3), multiply(g, sweep, voiceVelocity(g, 1.0)));
    return envelopedVoice(g, add(g, focused, tone), amp);
  });
}

NodeRef vowel(Song& song) {
  Graph& g = song.graph;
  return instrument(song, score::kVowel, {.lowestKey = 48, .highestKey = 96, .polyphony = 3}, [&] {
    NodeRef vibrato =
        oscillator(g, 1.18, 0.0, 1.0, 0.12,
                   {.waveform = Waveform::kSineBurst, .output = OscillatorOutput::kBipolar});
    NodeRef source =
        unisonOscillator(g, 0.0, 0.0, 0.5, 0.0, vibrato, 0.5,
                         {.waveform = Waveform::kSaw, .voices = 3, .followPitch = true});
    // A soprano's "a".
    NodeRef sung = formant(g, source, 0.5, FormantVoice::kSoprano, FormantVowel::kA);
    NodeRef amp = adsr(g, seconds(0.7), seconds(1.0), 0.8, seconds(1.5), voiceVelocity(g, 1.0));
    return envelopedVoice(g, sung, amp);
  });
}

NodeRef toms(Song& song) {
  Graph& g = song.graph;
  return instrument(song, score::kTom, {.lowestKey = 40, .highestKey = 55, .polyphony = 3}, [&] {
    NodeRef tom = samplePlayer(g, SampleFrom::node(dlsWave(g, kWaveAcousticTom)), 0.0,
                               add(g, voiceNote(g, 1.0), semitones(-47)));
    NodeRef amp = adsr(g, 0.0, 0.0, 1.0, seconds(0.2), voiceVelocity(g, 1.0));
    return envelopedVoice(g, tom, amp);
  });
}

}  // namespace instruments
