// The phase state and the per-frame waveform step shared by the Oscillator and the
// UnisonOscillator.
#pragma once

#include <cstdint>
#include <type_traits>

#include "engine/engine.h"
#include "engine/layouts/generators.h"
#include "engine/math/primitives.h"
#include "engine/math/stereo_pair.h"

namespace exemusic {

inline constexpr int kUnisonVoices = 8;

namespace waveform = layout::waveform;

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
  // UnisonOscillator: the transpose factor 2^(128 transpose / 12) and the transpose it is for;
  // a factor of zero bits (a fresh node) is computed again.
  StereoPair transposeFactor;
  StereoPair transposedBy;
};

inline OscillatorState& oscillatorStateOf(Node& node) {
  return stateOf<OscillatorState>(node);
}

// Triangle with its peak at m: the quotient first, then doubled, then 1 subtracted. Each lane
// takes one slope; when both lanes take the same one (as a mono phase always does), only its
// division is made.
inline StereoPair trianglePair(StereoPair x, StereoPair m) {
  auto falling = [&] { return (pair(1.0) - x) / (pair(1.0) - m) * pair(2.0) - pair(1.0); };
  auto rising = [&] { return x / m * pair(2.0) - pair(1.0); };
  const LaneMask falls = x > m;
  if (allLanes(falls)) return falling();
  if (!anyLane(falls)) return rising();
  return select(falls, falling(), rising());
}

// A pulse of width m whose edges are ramps one increment wide, its mean level removed.
inline StereoPair rampedPulsePair(StereoPair x, StereoPair m, StereoPair inverseH) {
  StereoPair level = pair(1.0) - pair(2.0) * m;
  StereoPair falling = maxPair((m - x) * pair(2.0) * inverseH + pair(1.0), pair(-1.0)) + level;
  StereoPair rising = minPair(x * pair(2.0) * inverseH - pair(1.0), pair(1.0)) + level;
  return select(x > m, falling, rising);
}

// A waveform mode known at compile time, so a frame's voices share one dispatch.
template <std::uint32_t Mode>
using WaveformMode = std::integral_constant<std::uint32_t, Mode>;

// Calls f with the WaveformMode of the low byte of flags; an unknown mode gets a mode whose
// value is always 0.
template <typename F>
inline decltype(auto) withWaveformMode(std::uint32_t flags, F&& f) {
  switch (flags & layout::kWaveformBits) {
    case waveform::kSineBurst:
      return f(WaveformMode<waveform::kSineBurst>{});
    case waveform::kSaw:
      return f(WaveformMode<waveform::kSaw>{});
    case waveform::kPulse:
      return f(WaveformMode<waveform::kPulse>{});
    case waveform::kTriangle:
      return f(WaveformMode<waveform::kTriangle>{});
    case waveform::kTwoTriangles:
      return f(WaveformMode<waveform::kTwoTriangles>{});
    case waveform::kRampedPulses:
      return f(WaveformMode<waveform::kRampedPulses>{});
    case waveform::kOctaveCascade:
      return f(WaveformMode<waveform::kOctaveCascade>{});
    default:
      return f(WaveformMode<0xff>{});
  }
}

// The waveform value at wrapped phase g, for increment h, width input w and phase offset.
template <std::uint32_t Mode>
inline StereoPair waveformValue(StereoPair g, StereoPair h, StereoPair w, StereoPair offset) {
  // The width kept at least one increment away from 0 and 1.
  StereoPair m = maxPair(h, minPair(pair(1.0) - h, w));
  if constexpr (Mode == waveform::kSineBurst) {
    StereoPair p = maxPair(h, minPair(pair(1.0), w));
    // A burst of the full width (the usual) divides by 1, which changes nothing: skipped.
    StereoPair cycles = allLanes(p == pair(1.0)) ? g : g / p;
    return select(g < p, sinePair(cycles * pair(k::kTwoPi)), pair(0.0));
  } else if constexpr (Mode == waveform::kSaw) {
    return select(m >= pair(0.5), pair(2.0) * g - pair(1.0), pair(1.0) - pair(2.0) * g);
  } else if constexpr (Mode == waveform::kPulse) {
    return select(g < m, pair(1.0), pair(-1.0));
  } else if constexpr (Mode == waveform::kTriangle) {
    return trianglePair(g, m);
  } else if constexpr (Mode == waveform::kTwoTriangles) {
    StereoPair unshifted = g - offset;
    StereoPair o = unshifted - floorPair(unshifted);
    return trianglePair(g, m) + trianglePair(o, m);
  } else if constexpr (Mode == waveform::kRampedPulses) {
    StereoPair unshifted = g - offset;
    StereoPair o = unshifted - floorPair(unshifted);
    StereoPair inverseH = pair(1.0) / h;
    return rampedPulsePair(g, m, inverseH) + rampedPulsePair(o, m, inverseH);
  } else if constexpr (Mode == waveform::kOctaveCascade) {
    StereoPair k = select(g > pair(0.75), pair(8.0), select(g > pair(0.5), pair(4.0), pair(2.0)));
    StereoPair kg = k * g;
    return trianglePair(kg - floorPair(kg), m);
  } else {
    return pair(0.0);
  }
}

// Advances one voice by a frame: returns the wrapped phase before the advance (g), sets h to
// the frame's increment and wrapped to the lanes whose phase wrapped since the last frame.
inline StereoPair advanceVoice(OscillatorVoice& voice, StereoPair offset, StereoPair increment,
                               StereoPair extraIncrement, StereoPair& h, LaneMask& wrapped) {
  StereoPair shifted = voice.phase + offset;
  StereoPair g = shifted - floorPair(shifted);
  wrapped = g < voice.lastPhase;
  voice.lastPhase = g;
  h = extraIncrement + increment;
  voice.phase = voice.phase + h;
  return g;
}

// Advances one voice of a unison by a frame: its value.
template <std::uint32_t Mode>
inline StereoPair unisonVoiceFrame(OscillatorVoice& voice, StereoPair increment, StereoPair offset,
                                   StereoPair w, StereoPair extra, LaneMask& wrapped) {
  StereoPair h;
  StereoPair g = advanceVoice(voice, offset, increment, extra, h, wrapped);
  return waveformValue<Mode>(g, h, w, offset);
}

// Advances voices 0..count-1 (count >= 1) over the span, summing each frame's values into sum in
// voice order, from 0.0 (which is not nothing: 0.0 + -0.0 is 0.0); wrapped marks, per frame, a
// wrap of the last voice. Voice b's phase offset is raised by b / 10 and from voice 1 on the
// increment is detuned, the products accumulating over the voices (the stored increment stays as
// it is). extra holds each frame's extra increment; steady says that the offset, width and extra
// increment stand still over the span (only the first frame's extra increment is read then).
template <std::uint32_t Mode>
inline void unisonFrames(OscillatorState& s, int count, const StereoPair* firstOffset,
                         const StereoPair* w, const StereoPair* extra, bool steady, Span span,
                         StereoPair* sum, LaneMask* wrapped) {
  static constexpr StereoPair kZeros[kPeriodFrames] = {};
  const StereoPair detune = pair(k::kDetuneLeft, k::kDetuneRight);
  auto raise = [](int b) { return static_cast<double>(b) * pair(k::kPoint1); };
  auto detuned = [&](StereoPair increment, int b) {
    return b > 0 ? increment * ((b & 1) ? swapLanes(detune) : detune) : increment;
  };
  auto offsetOf = [&](int b, int t) { return b > 0 ? firstOffset[t] + raise(b) : firstOffset[t]; };
  const int first = span.first;
  StereoPair increment = s.increment;
  for (int b = 0; b < count; ++b) {
    increment = detuned(increment, b);
    const StereoPair* from = b == 0 ? kZeros : sum;
    OscillatorVoice voice = s.voices[b];
    if (steady && b + 1 < count) {
      // Two voices a pass, their phases stepping side by side; each frame's sum still adds
      // them in voice order. The inputs are taken once into locals, so that what follows from
      // them alone (the frame's increment, the width bounds) is computed once per span.
      const StereoPair nextIncrement = detuned(increment, b + 1);
      const StereoPair offset = offsetOf(b, first);
      const StereoPair nextOffset = offsetOf(b + 1, first);
      const StereoPair width = w[first];
      const StereoPair more = extra[first];
      OscillatorVoice next = s.voices[b + 1];
      for (int t = span.first; t < span.end; ++t) {
        LaneMask passed;  // a wrap of a voice that is not the last one
        const StereoPair value =
            unisonVoiceFrame<Mode>(voice, increment, offset, width, more, passed);
        sum[t] = from[t] + value +
                 unisonVoiceFrame<Mode>(next, nextIncrement, nextOffset, width, more, wrapped[t]);
      }
      s.voices[b] = voice;
      s.voices[++b] = next;
      increment = nextIncrement;
    } else if (steady) {
      const StereoPair offset = offsetOf(b, first);
      const StereoPair width = w[first];
      const StereoPair more = extra[first];
      for (int t = span.first; t < span.end; ++t) {
        sum[t] =
            from[t] + unisonVoiceFrame<Mode>(voice, increment, offset, width, more, wrapped[t]);
      }
      s.voices[b] = voice;
    } else {
      const StereoPair raised = raise(b);
      for (int t = span.first; t < span.end; ++t) {
        const StereoPair offset = b > 0 ? firstOffset[t] + raised : firstOffset[t];
        sum[t] =
            from[t] + unisonVoiceFrame<Mode>(voice, increment, offset, w[t], extra[t], wrapped[t]);
      }
      s.voices[b] = voice;
    }
  }
}

}  // namespace exemusic
