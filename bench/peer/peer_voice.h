// The peer race's voice (see peer_song.cpp), shared with the benchmark of the voice path alone.
#pragma once

#include "songkit/filters.h"
#include "songkit/generators.h"
#include "songkit/nodes.h"
#include "songkit/voices.h"

namespace exemusic::bench {

// A 4-voice unison naive saw at the note's pitch through a two-stage lowpass and a high shelf,
// times an exponential Adsr whose gain is the velocity.
inline songkit::NodeRef peerVoice(songkit::Graph& g) {
  using namespace songkit;
  VoiceScope scope(g);
  NodeRef saw = unisonOscillator(g, {.gain = 0.125},
                                 {.waveform = Waveform::kSaw, .voices = 4, .followPitch = true});
  NodeRef low =
      biquad(g, BiquadMode::kLowpass, saw,
             {.frequency = 0.6875, .resonance = -0.046875, .gain = 0.75}, {.stagePairs = 1});
  NodeRef shelf = biquad(g, BiquadMode::kHighShelf, low,
                         {.frequency = 0.3125, .resonance = -0.046875, .gain = 0.84375});
  NodeRef env = adsr(g,
                     {.attack = 0.171875,
                      .decay = 0.3125,
                      .sustain = 0.625,
                      .release = 0.28125,
                      .gain = voiceVelocity(g)},
                     {.exponential = true});
  return envelopedVoice(g, shelf, env);
}

}  // namespace exemusic::bench
