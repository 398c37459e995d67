// The phase state and the per-frame waveform step shared by the Oscillator and the
// UnisonOscillator.
#pragma once

#include <cstdint>

#include "engine/engine.h"
#include "engine/math/primitives.h"
#include "engine/stereo_pair.h"

namespace exemusic {

inline constexpr int kUnisonVoices = 8;

// Waveform modes: the low byte of the parameter word.
namespace waveform {
enum : std::uint32_t {
  kSineBurst = 0,
  kSaw = 1,
  kPulse = 2,
  kTriangle = 3,
  kTwoTriangles = 5,
  kRampedPulses = 6,
  kOctaveCascade = 9,
};
}  // namespace waveform

struct OscillatorVoice {
  StereoPair phase;      // cycles; never wrapped
  StereoPair lastPhase;  // the wrapped phase of the previous frame
};

// A zeroed record is a valid start: phases 0, increment 0.
struct OscillatorState {
  StereoPair increment;       // cycles per frame, taken on control frames
  StereoPair extraIncrement;  // added every frame (the UnisonOscillator's input 0)
  OscillatorVoice voices[kUnisonVoices];
  StereoPair started;  // UnisonOscillator: set at its first control frame
};

inline OscillatorState& oscillatorStateOf(Node& node) {
  return stateOf<OscillatorState>(node);
}

// Triangle with its peak at m: the quotient first, then doubled, then 1 subtracted.
inline StereoPair trianglePair(StereoPair x, StereoPair m) {
  StereoPair falling = (pair(1.0) - x) / (pair(1.0) - m) * pair(2.0) - pair(1.0);
  StereoPair rising = x / m * pair(2.0) - pair(1.0);
  return select(x > m, falling, rising);
}

// A pulse of width m whose edges are ramps one increment wide, its mean level removed.
inline StereoPair rampedPulsePair(StereoPair x, StereoPair m, StereoPair inverseH) {
  StereoPair level = pair(1.0) - pair(2.0) * m;
  StereoPair falling = maxPair((m - x) * pair(2.0) * inverseH + pair(1.0), pair(-1.0)) + level;
  StereoPair rising = minPair(x * pair(2.0) * inverseH - pair(1.0), pair(1.0)) + level;
  return select(x > m, falling, rising);
}

// Advances voice b by one frame and returns its waveform value. Inputs 1 (phase offset) and 2
// (width) must already be ticked. For b > 0 the increment is detuned in place; the products
// accumulate over one frame's voices and the caller restores the increment afterwards.
inline StereoPair waveformStep(Node& node, std::uint32_t flags, int b) {
  OscillatorState& s = oscillatorStateOf(node);
  OscillatorVoice& voice = s.voices[b];
  StereoPair offset = inputOut(node, 1);
  if (b > 0) {
    offset = offset + static_cast<double>(b) * pair(k::kPoint1);
    StereoPair detune = pair(k::kDetuneLeft, k::kDetuneRight);
    s.increment = s.increment * ((b & 1) ? swapLanes(detune) : detune);
  }
  // The phase before this frame's advance.
  StereoPair shifted = voice.phase + offset;
  StereoPair g = shifted - floorPair(shifted);
  node.alive = maskPair(g < voice.lastPhase);
  voice.lastPhase = g;
  StereoPair h = s.extraIncrement + s.increment;
  voice.phase = voice.phase + h;
  const StereoPair& w = inputOut(node, 2);
  // The width kept at least one increment away from 0 and 1.
  StereoPair m = maxPair(h, minPair(pair(1.0) - h, w));

  switch (flags & 0xff) {
    case waveform::kSineBurst: {
      StereoPair p = maxPair(h, minPair(pair(1.0), w));
      return select(g < p, sinePair(g / p * pair(k::kTwoPi)), pair(0.0));
    }
    case waveform::kSaw:
      return select(m >= pair(0.5), pair(2.0) * g - pair(1.0), pair(1.0) - pair(2.0) * g);
    case waveform::kPulse:
      return select(g < m, pair(1.0), pair(-1.0));
    case waveform::kTriangle:
      return trianglePair(g, m);
    case waveform::kTwoTriangles: {
      StereoPair unshifted = g - offset;
      StereoPair o = unshifted - floorPair(unshifted);
      return trianglePair(g, m) + trianglePair(o, m);
    }
    case waveform::kRampedPulses: {
      StereoPair unshifted = g - offset;
      StereoPair o = unshifted - floorPair(unshifted);
      StereoPair inverseH = pair(1.0) / h;
      return rampedPulsePair(g, m, inverseH) + rampedPulsePair(o, m, inverseH);
    }
    case waveform::kOctaveCascade: {
      StereoPair k = select(g > pair(0.75), pair(8.0), select(g > pair(0.5), pair(4.0), pair(2.0)));
      StereoPair kg = k * g;
      return trianglePair(kg - floorPair(kg), m);
    }
    default:
      return pair(0.0);
  }
}

}  // namespace exemusic
