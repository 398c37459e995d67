// The instruments. Each channel's voice template is built inside a VoiceScope; everything it
// shares across voices (LFOs, wave sources of the song) is global.
#include "song/instruments.h"

#include "song/score.h"
#include "songkit/effects.h"
#include "songkit/filters.h"
#include "songkit/generators.h"
#include "songkit/nodes.h"
#include "songkit/samples.h"
#include "songkit/units.h"
#include "songkit/voices.h"

namespace instruments {

using namespace songkit;

namespace {

// Note lengths of the engine's table that the song uses.
constexpr Beats kSixtyFourth = beats(1.0 / 16);
constexpr Beats kSixteenth = beats(0.25);
constexpr Beats kEighth = beats(0.5);
constexpr Beats kDottedEighth = beats(0.75);

// The signal minus its low-passed self: a first-order highpass near 7 Hz whose response is
// exactly zero at DC, so that the signal averages to zero (it settles within about 25 ms).
// Needed wherever a wave is not centred by construction: single cycles cut from a recording
// at rising zero crossings, a lopsided wave through a shaper.
NodeRef centred(Graph& g, NodeRef signal) {
  return add(g, signal, negate(g, onePole(g, signal, 0.999)));
}

// One channel played by one voice manager: `buildVoice` makes the per-voice template and
// returns its root; the result is the channel's list of managers.
template <typename BuildVoice>
NodeRef instrument(Song& song, int channel, const ManagerSettings& settings, BuildVoice buildVoice,
                   const NoteLengthControl& glide = 0.0, const NoteLengthControl& arpStep = 0.0) {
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
            adsr(g, {.decay = seconds(0.07), .sustain = 0.0, .release = seconds(0.07)},
                 {.exponential = true});
        NodeRef rate = add(g, fixedRate(hertz(48)), multiply(g, pitchEnv, fixedRate(hertz(112))));
        NodeRef body =
            unisonOscillator(g, {.rate = rate, .width = 1.0}, {.waveform = Waveform::kSineBurst});
        NodeRef click =
            multiply(g, noise(g, 0.0, 0.25),
                     adsr(g, {.decay = seconds(0.006), .sustain = 0.0, .release = seconds(0.006)}));
        NodeRef amp = adsr(g,
                           {.decay = seconds(0.32),
                            .sustain = 0.0,
                            .release = seconds(0.1),
                            .gain = voiceVelocity(g, 1.0)},
                           {.exponential = true});
        return envelopedVoice(g, add(g, body, click), amp);
      });
  // A sine that starts at phase 0 and decays leaves each hit with a positive mean; the drive
  // bends it further.
  return centred(g, drive(g, list, 0.2));
}

NodeRef snare(Song& song) {
  Graph& g = song.graph;
  return instrument(song, score::kSnare, {.lowestKey = 38, .highestKey = 38, .polyphony = 3}, [&] {
    NodeRef rattle = svf(g, noise(g, 0.3, 1.0), 0.55, 0.3, kSvfBandpass, {.squaredControl = true});
    NodeRef tone = unisonOscillator(g, {.rate = hertz(190), .width = 0.4, .gain = 0.6},
                                    {.waveform = Waveform::kTriangle});
    NodeRef toneEnv = adsr(g, {.decay = seconds(0.05), .sustain = 0.0, .release = seconds(0.05)},
                           {.exponential = true});
    // Noise and tone blended, then the 808-style clap from the bank on top.
    NodeRef body = crossfade(g, rattle, multiply(g, tone, toneEnv), 0.35);
    NodeRef clap = samplePlayer(g, SampleFrom::node(dlsWave(g, kWaveClaps)), 0.0, 0.0);
    NodeRef amp = adsr(g,
                       {.decay = seconds(0.16),
                        .sustain = 0.0,
                        .release = seconds(0.08),
                        .gain = voiceVelocity(g, 1.0)},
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
            adsr(g, {.decay = seconds(0.035), .sustain = 0.0, .release = seconds(0.03)},
                 {.exponential = true});
        NodeRef closed = gateSwitch(g, multiply(g, onePole(g, hiss, -0.5), closedEnv),
                                    compare(g, note, semitones(42), CompareMode::kEqual));
        NodeRef tickEnv =
            adsr(g, {.decay = seconds(0.015), .sustain = 0.0, .release = seconds(0.015)},
                 {.exponential = true});
        NodeRef tick = gateSwitch(g, multiply(g, hiss, tickEnv),
                                  compare(g, note, semitones(44), CompareMode::kEqual));
        NodeRef env = adsr(g,
                           {.decay = seconds(0.2),
                            .sustain = 0.0,
                            .release = seconds(0.05),
                            .gain = voiceVelocity(g, 1.0)},
                           {.exponential = true});
        return voiceOut(g, add(g, closed, tick), env, aliveTest(g, env));
      });
  // The hats drift slowly between the sides.
  NodeRef drift = oscillator(g, {.rate = 0.3, .gain = 0.5}, {.waveform = Waveform::kTriangle});
  return pan(g, list, add(g, drift, 0.25));
}

NodeRef percussion(Song& song) {
  Graph& g = song.graph;
  return instrument(
      song, score::kPercussion, {.lowestKey = 60, .highestKey = 62, .polyphony = 3}, [&] {
        // A shaker on its own sixteenth clock.
        TriggerPattern shakerSteps =
            TriggerPattern::both({0b10110110, 0b11011011}, noteLengthIndex(kSixteenth));
        NodeRef shakerGate = triggerSequencer(g, shakerSteps);
        NodeRef shakerEnv = envelopeFollower(g, shakerGate, 0.0, 0.04);
        NodeRef shaker = multiply(
            g, svf(g, noise(g, 0.0, 1.0), 0.75, 0.4, kSvfBandpass, {.squaredControl = true}),
            shakerEnv);
        // A wood block stepped by eighth-note pulses through an edge trigger.
        NodeRef eighths =
            oscillator(g, {.rate = kEighth}, {.waveform = Waveform::kPulse, .tempoSync = true});
        TriggerPattern blockSteps = TriggerPattern::both({0b01001001});
        NodeRef blockGate = triggerSequencer(g, blockSteps, trigger(g, eighths));
        NodeRef block =
            multiply(g,
                     unisonOscillator(g, {.rate = hertz(1150), .width = 1.0, .gain = 0.8},
                                      {.waveform = Waveform::kSineBurst}),
                     envelopeFollower(g, blockGate, 0.0, 0.02));
        NodeRef env = adsr(g, {.release = seconds(0.05), .gain = voiceVelocity(g, 0.8)});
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
        NodeRef saw = unisonOscillator(
            g, {.gain = 0.5}, {.waveform = Waveform::kSaw, .voices = 2, .followPitch = true});
        NodeRef sub = unisonOscillator(g, {.width = 1.0, .coarse = semitones(-12), .gain = 0.6},
                                       {.waveform = Waveform::kSineBurst, .followPitch = true});
        NodeRef filterEnv =
            adsr(g, {.decay = seconds(0.18), .sustain = 0.25, .release = seconds(0.1)});
        NodeRef cutoff =
            add(g, controller(g, score::kBass, score::kCutoff, 0.35), multiply(g, filterEnv, 0.15));
        NodeRef filtered = svf(g, saw, cutoff, 0.35, kSvfLowpass, {.squaredControl = true});
        NodeRef amp = adsr(g, {.attack = seconds(0.004),
                               .decay = seconds(0.3),
                               .sustain = 0.75,
                               .release = seconds(0.08),
                               .gain = voiceVelocity(g, 1.0)});
        // The saw and the sine an octave below sum to a lopsided wave, and the shaper bends
        // its two sides unequally: centred again after it.
        return envelopedVoice(g, centred(g, shaper(g, add(g, filtered, sub), 0.35)), amp);
      },
      kSixtyFourth);
}

NodeRef pad(Song& song) {
  Graph& g = song.graph;
  NodeRef wobble;
  {
    GlobalScope global(g);
    wobble = oscillator(g, {.rate = 0.42, .width = 1.0, .gain = 0.04},
                        {.waveform = Waveform::kSineBurst, .output = OscillatorOutput::kBipolar});
  }
  return instrument(song, score::kPad, {.lowestKey = 36, .highestKey = 96, .polyphony = 2}, [&] {
    NodeRef saws = unisonOscillator(
        g, {.gain = 0.35},
        {.waveform = Waveform::kSaw, .voices = 5, .followPitch = true, .randomPhases = true});
    NodeRef cutoff = add(g, controller(g, score::kPad, score::kCutoff, 0.85), wobble);
    NodeRef filtered = biquad(g, BiquadMode::kLowpass, saws,
                              {.frequency = cutoff, .resonance = 0.05}, {.stagePairs = 1});
    NodeRef amp = adsr(g, {.attack = seconds(0.45),
                           .decay = seconds(0.8),
                           .sustain = 0.8,
                           .release = seconds(0.9),
                           .gain = voiceVelocity(g, 1.0)});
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
        NodeRef width = add(g, 0.3,
                            oscillator(g, {.rate = 0.35, .width = 1.0, .gain = 0.15},
                                       {.waveform = Waveform::kTriangle}));
        constexpr int kVoices = 2;
        constexpr double kGain = 0.5;
        NodeRef pulses = unisonOscillator(
            g, {.width = width, .gain = kGain},
            {.waveform = Waveform::kPulse, .voices = kVoices, .followPitch = true});
        // A pulse of width w averages 2w - 1, here down to -0.4 a voice: adding the opposite
        // centres the wave, which would otherwise carry that offset into the mix.
        NodeRef tone =
            add(g, pulses, multiply(g, add(g, 1.0, multiply(g, width, -2.0)), kVoices * kGain));
        NodeRef cutoff = controller(g, score::kArp, score::kCutoff, 0.9);
        NodeRef filtered =
            biquad(g, BiquadMode::kLowpass, tone, {.frequency = cutoff, .resonance = 0.12});
        NodeRef amp = adsr(g, {.decay = seconds(0.15),
                               .sustain = 0.35,
                               .release = seconds(0.09),
                               .gain = voiceVelocity(g, 1.0)});
        return envelopedVoice(g, filtered, amp);
      },
      0.0, kSixteenth);
  return echoDelay(g, list, {.time = kDottedEighth, .feedback = 0.42, .damping = 0.35, .mix = 0.3},
                   {.pingPong = true});
}

NodeRef pluck(Song& song) {
  Graph& g = song.graph;
  return instrument(song, score::kPluck, {.lowestKey = 48, .highestKey = 100, .polyphony = 2}, [&] {
    // A slow random drift of a few cents, different for every note.
    NodeRef drift = sampleGlide(g, noise(g, 0.0, 1.0), 0.012, 1.0);
    NodeRef tone =
        unisonOscillator(g, {.fine = multiply(g, drift, 0.08), .gain = 0.45},
                         {.waveform = Waveform::kTriangle, .voices = 3, .followPitch = true});
    NodeRef filterEnv = adsr(g, {.decay = seconds(0.12), .sustain = 0.0, .release = seconds(0.1)},
                             {.exponential = true});
    NodeRef filtered = svf(g, tone, add(g, 0.18, multiply(g, filterEnv, 0.5)), 0.2, kSvfLowpass,
                           {.squaredControl = true});
    NodeRef amp = adsr(g,
                       {.decay = seconds(0.5),
                        .sustain = 0.0,
                        .release = seconds(0.35),
                        .gain = voiceVelocity(g, 1.0)},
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
    scan = oscillator(g, {.rate = 0.38}, {.waveform = Waveform::kTriangle});
  }
  NodeRef list =
      instrument(song, score::kChoir, {.lowestKey = 48, .highestKey = 96, .polyphony = 2}, [&] {
        // The bank's sung "aah" cut into single cycles, played as a sustained wavetable whose
        // scan moves slowly through the cycles. The pitch is taken once, when the table is built.
        NodeRef pitch = add(g, voiceNote(g, 1.0), semitones(-60));
        NodeRef cycles = centred(
            g, grainTable(
                   g, SampleFrom::node(dlsWave(g, kWaveAahsC4)), scan, pitch,
                   Stereo{static_cast<float>(grainCount(168)), static_cast<float>(grainCount(150))},
                   Stereo{static_cast<float>(grainCount(40)), static_cast<float>(grainCount(80))},
                   {.declick = true}));
        NodeRef amp = adsr(g, {.attack = seconds(0.35),
                               .decay = seconds(0.5),
                               .sustain = 0.85,
                               .release = seconds(0.8),
                               .gain = voiceVelocity(g, 1.0)});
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
        NodeRef amp = adsr(g, {.release = seconds(0.3), .gain = voiceVelocity(g, 1.0)});
        return envelopedVoice(g, words, amp);
      });
  // The synthesized voice is not quite centred.
  return centred(g,
                 echoDelay(g, list, {.time = kEighth, .feedback = 0.3, .damping = 0.5, .mix = 0.2},
                           {.pingPong = true}));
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
    NodeRef amp = adsr(g, {.release = seconds(0.06), .gain = voiceVelocity(g, 1.0)});
    return envelopedVoice(g, add(g, gateSwitch(g, vocal, low), gateSwitch(g, metal, high)), amp);
  });
}

NodeRef strings(Song& song) {
  Graph& g = song.graph;
  return instrument(
      song, score::kStrings, {.lowestKey = 36, .highestKey = 96, .polyphony = 2}, [&] {
        NodeRef pitch = add(g, voiceNote(g, 1.0), semitones(-55));
        // The bank's synth strings as a sustained wavetable, with a detuned saw section below.
        NodeRef wave = centred(
            g, grainTable(
                   g, SampleFrom::node(dlsWave(g, kWaveSynthStringsG3)), 0.5, pitch,
                   Stereo{static_cast<float>(grainCount(225)), static_cast<float>(grainCount(200))},
                   Stereo{static_cast<float>(grainCount(32)), static_cast<float>(grainCount(150))},
                   {.declick = true}));
        NodeRef section = unisonOscillator(
            g, {.gain = 0.2},
            {.waveform = Waveform::kSaw, .voices = 4, .followPitch = true, .randomPhases = true});
        NodeRef soft =
            biquad(g, BiquadMode::kLowpass, add(g, wave, section), {.frequency = hertz(3500)});
        NodeRef amp = adsr(g, {.attack = seconds(0.6),
                               .decay = seconds(1.0),
                               .sustain = 0.85,
                               .release = seconds(1.2),
                               .gain = voiceVelocity(g, 1.0)});
        return envelopedVoice(g, soft, amp);
      });
}

NodeRef counter(Song& song) {
  Graph& g = song.graph;
  return instrument(
      song, score::kCounter, {.lowestKey = 36, .highestKey = 100, .polyphony = 2}, [&] {
        NodeRef piano = samplePlayer(g, SampleFrom::node(dlsWave(g, kWavePianoC5)), 0.0,
                                     add(g, voiceNote(g, 1.0), semitones(-72)));
        NodeRef bright = biquad(g, BiquadMode::kHighShelf, piano,
                                {.frequency = hertz(3000), .gain = 0.75 + 4.0 / 128});
        NodeRef amp = adsr(g, {.release = seconds(0.25), .gain = voiceVelocity(g, 1.0)});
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
    NodeRef tone = unisonOscillator(g, {.coarse = multiply(g, sweep, semitones(24)), .gain = 0.15},
                                    {.waveform = Waveform::kSaw, .voices = 3, .followPitch = true});
    NodeRef amp = adsr(g, {.attack = seconds(1.5),
                           .release = seconds(0.3),
                           .gain = multiply(g, sweep, voiceVelocity(g, 1.0))});
    return envelopedVoice(g, add(g, focused, tone), amp);
  });
}

NodeRef vowel(Song& song) {
  Graph& g = song.graph;
  return instrument(song, score::kVowel, {.lowestKey = 48, .highestKey = 96, .polyphony = 3}, [&] {
    NodeRef vibrato =
        oscillator(g, {.rate = 1.18, .width = 1.0, .gain = 0.12},
                   {.waveform = Waveform::kSineBurst, .output = OscillatorOutput::kBipolar});
    NodeRef source =
        unisonOscillator(g, {.fine = vibrato, .gain = 0.5},
                         {.waveform = Waveform::kSaw, .voices = 3, .followPitch = true});
    // A soprano's "a".
    NodeRef sung = formant(g, source, 0.5, FormantVoice::kSoprano, FormantVowel::kA);
    NodeRef amp = adsr(g, {.attack = seconds(0.7),
                           .decay = seconds(1.0),
                           .sustain = 0.8,
                           .release = seconds(1.5),
                           .gain = voiceVelocity(g, 1.0)});
    return envelopedVoice(g, sung, amp);
  });
}

NodeRef toms(Song& song) {
  Graph& g = song.graph;
  return instrument(song, score::kTom, {.lowestKey = 40, .highestKey = 55, .polyphony = 3}, [&] {
    NodeRef tom = samplePlayer(g, SampleFrom::node(dlsWave(g, kWaveAcousticTom)), 0.0,
                               add(g, voiceNote(g, 1.0), semitones(-47)));
    NodeRef amp = adsr(g, {.release = seconds(0.2), .gain = voiceVelocity(g, 1.0)});
    return envelopedVoice(g, tom, amp);
  });
}

}  // namespace instruments
