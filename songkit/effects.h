// Node helpers for the effects of nodes/effects/ other than the filters: delays, reverb,
// dynamics, shapers and the panner.
#pragma once

#include <cstdint>

#include "engine/node_types.h"
#include "songkit/songkit.h"
#include "songkit/units.h"

namespace songkit {

// How a delay reads its time control.
enum class DelayTime : std::uint16_t {
  kNoteLength = 0,  // a tempo-synced note length, 0..1 (as the arpeggiator's step)
  kFrames = 1,      // a frame count
  kUnit128Ms = 2,   // 1.0 is 128 ms
  kUnit2s = 3,      // 1.0 is 2 s
};

// A delay time input and the mode that reads it: a control in `mode`, or a time in seconds
// (kFrames) or a note length in beats (kNoteLength), which choose their mode themselves.
struct DelayInput {
  In time;
  DelayTime mode;
};
inline DelayInput delayInput(const DelayControl& time, DelayTime mode) {
  if (const Seconds* s = time.as<Seconds>()) return {delayFrames(*s), DelayTime::kFrames};
  if (const Beats* b = time.as<Beats>()) return {noteLength(*b), DelayTime::kNoteLength};
  return {*time.as<In>(), mode};
}

// A fractional delay: by the time given (seconds, beats), or by a control in `mode` minus one
// frame (at least 4 frames, at most 4 s).
inline NodeRef delay(Graph& g, In signal, const DelayControl& time,
                     DelayTime mode = DelayTime::kFrames) {
  DelayInput d = delayInput(time, mode);
  return g.add(exemusic::type::kDelay, {signal, d.time}, {static_cast<std::uint16_t>(d.mode)});
}

struct EchoSettings {
  DelayTime mode = DelayTime::kNoteLength;
  bool pingPong = false;  // successive echoes alternate between the lanes
  std::uint16_t word() const {
    return static_cast<std::uint16_t>(static_cast<std::uint16_t>(mode) | (pingPong ? 0x80 : 0));
  }
};

// The echo's controls: the time as for delay (a control is read in the settings' mode),
// feedback 0..1 (kept below 1), damping 0 (bright) .. 1 (dark) of the loop's low-pass, mix 0
// (dry) .. 1 (echoes only).
struct EchoControls {
  DelayControl time = 0.0;
  In feedback = 0.0;
  In damping = 0.0;
  In mix = 0.5;
};

inline NodeRef echoDelay(Graph& g, In signal, const EchoControls& c, EchoSettings settings = {}) {
  DelayInput d = delayInput(c.time, settings.mode);
  settings.mode = d.mode;
  return g.add(exemusic::type::kEchoDelay, {signal, d.time, c.feedback, c.damping, c.mix},
               {settings.word()});
}

// Input level (its cube is the gain into the room), room size 0..1 (longer decay), damping
// 0..1, mix 0 (dry) .. 1 (reverberation only), width 0 (mono) .. 1.
struct ReverbControls {
  In level = 0.5;
  In room = 0.5;
  In damping = 0.5;
  In mix = 0.5;
  In width = 1.0;
};

inline NodeRef reverb(Graph& g, In signal, const ReverbControls& c) {
  return g.add(exemusic::type::kReverb, {signal, c.level, c.room, c.damping, c.mix, c.width});
}

// Threshold: 0.75 is 0 dB, each 1/128 one decibel. Ratio: the slope is 2^(6 ratio): negative
// values compress above the threshold (-1/3 is 4:1), positive ones expand below it. Attack
// and release: 1.0 is 128 ms and 1.28 s.
struct CompressorControls {
  In threshold = 0.75;
  In ratio = 0.0;
  In attack = 0.0;
  In release = 0.0;
};

// Controls the gain of `signal` by the level of `detector` (the same node for plain
// compression, another one for ducking).
inline NodeRef compressor(Graph& g, In signal, In detector, const CompressorControls& c) {
  return g.add(exemusic::type::kCompressor,
               {signal, detector, c.threshold, c.ratio, c.attack, c.release});
}

// The peak level of `signal`; attack 1.0 is 128 ms, release 1.0 is 1.28 s.
inline NodeRef envelopeFollower(Graph& g, In signal, In attack, In release) {
  return g.add(exemusic::type::kEnvelopeFollower, {signal, attack, release});
}

// Saturation for a positive amount (up to 1), expansion for a negative one; beyond +-1 the
// input passes unchanged.
inline NodeRef shaper(Graph& g, In signal, In amount) {
  return g.add(exemusic::type::kShaper, {signal, amount});
}

// Saturation towards +-(k + 1) / k; the amount (0..1) acts most strongly near 0.
inline NodeRef drive(Graph& g, In signal, In amount) {
  return g.add(exemusic::type::kDrive, {signal, amount}, {0});
}

// Constant-power panning: 0 left, 0.5 centre, 1 right.
inline NodeRef pan(Graph& g, In signal, In position) {
  return g.add(exemusic::type::kPan, {signal, position});
}

}  // namespace songkit
