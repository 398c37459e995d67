// A small song that uses most kinds of node: the malformed-file test corrupts it and the fuzz
// seed corpus starts from it.
#pragma once

#include <cstdint>
#include <vector>

#include "songkit/effects.h"
#include "songkit/filters.h"
#include "songkit/generators.h"
#include "songkit/nodes.h"
#include "songkit/samples.h"
#include "songkit/songkit.h"
#include "songkit/voices.h"

namespace exemusic::testing {

// A small song that uses most kinds of node, a pattern, extra data and a sample.
inline std::vector<std::uint8_t> richSong() {
  using namespace songkit;
  Song song;
  song.totalFrames = 4096;
  Graph& g = song.graph;
  // The returned index is kept because the arpeggiated manager below picks its pattern by that
  // number.
  int pattern = song.addPattern({ArpStep{0, 2, 100}, kRest, ArpStep{12, 3, 90}});
  NodeRef voice;
  {
    // Nodes made while this scope lives belong to the voice. `voice` is declared outside the block
    // so that both managers below can still use the finished voice.
    VoiceScope scope(g);
    NodeRef osc = unisonOscillator(g, {.gain = 0.5}, {.voices = 2, .followPitch = true});
    NodeRef filtered = biquad(g, BiquadMode::kLowpass, osc, {.frequency = 0.7, .resonance = 0.1});
    NodeRef chop = samplePlayer(g, SampleFrom::slot(0), 0.0, voiceNote(g));
    NodeRef gated = gateSwitch(g, svf(g, noise(g, 0.5, 0.3), 0.4, 0.2, kSvfBandpass),
                               compare(g, voiceNote(g), 0.5, CompareMode::kGreater));
    NodeRef env = adsr(g, {.decay = 0.2, .sustain = 0.5, .release = 0.1, .gain = voiceVelocity(g)});
    voice = envelopedVoice(g, sum(g, {filtered, chop, gated}), env);
  }
  // Both managers play the same voice graph and split the keyboard without gap or overlap. The
  // notes below have keys 60 + 3 * i, so 60, 63, 66 and 69 fall to this one and 72, 75, 78 and 81
  // to the arpeggiated one.
  NodeRef plain = voiceManager(g, voice, {.lowestKey = 0, .highestKey = 70}, 0.0, 0.1);
  NodeRef arp = voiceManager(
      g, voice, {.lowestKey = 71, .highestKey = 127, .arpMode = 1, .arpPattern = pattern}, 0.0, 0.0,
      0.2890625);
  NodeRef channel = song.channelOutput(0, song.channelList(0, {plain, arp}), 1.0);
  NodeRef wet = reverb(g, delay(g, channel, 0.2, DelayTime::kUnit128Ms), {});
  NodeRef echoed = echoDelay(g, wet, {.time = 0.3, .feedback = 0.5}, {.pingPong = true});
  NodeRef spoken =
      samplePlayer(g, SampleFrom::node(speech(song, "<lang langid=\"409\">hi</lang>")));
  // `channel` is read a second time here, besides its way through delay, reverb and echo, so the
  // graph holds a node with more than one reader.
  song.setOutput(sum(g, {compressor(g, echoed, channel, {}),
                         formant(g, spoken, 0.3, FormantVoice::kAlto, FormantVowel::kO),
                         triggerSequencer(g, TriggerPattern::both({0x55}, 9))}),
                 controller(g, 0, 7, 1.0));
  for (int i = 0; i < 8; ++i) song.note(0, static_cast<std::uint32_t>(i * 3), 4, 60 + 3 * i, 100);
  song.controller(0, 2, 7, 100);
  // Slot 0 is the one that samplePlayer reads inside the voice.
  song.addSample(0, 11025, std::vector<std::int16_t>(700, 1000));
  return song.build();
}

}  // namespace exemusic::testing
