// Adsr: the voice envelope, one stage machine per lane, driven by the voice's trigger and gate.
#include "engine/engine.h"
#include "engine/node_types.h"

namespace exemusic {

namespace {

struct AdsrState {
  StereoPair stage;  // 0 idle, 0.5 attack, 1 decay, 2 sustain, 10 release
  StereoPair level;
  StereoPair rate;
  StereoPair stepFactor;
  StereoPair decayFactor;
  StereoPair gain;
};

constexpr double kAttack = 0.5;
constexpr double kDecay = 1.0;
constexpr double kSustain = 2.0;
constexpr double kRelease = 10.0;
constexpr std::uint16_t kExponential = 0x40;
constexpr std::uint16_t kDecibelGain = 0x80;

// A time control as a per-frame rate: 1 / (t^3 × 418381.75 + 1), the cube formed as (t·t)·t.
inline StereoPair timeRate(StereoPair control) {
  StereoPair t = maxPair(control, pair(0.0));
  return pair(1.0) / (t * t * t * pair(k::kLongLength) + pair(1.0));
}

}  // namespace

void tickAdsr(Engine& engine, Node& node) {
  if (alreadyTicked(engine, node)) return;
  tickInputs(engine, node, 5);
  AdsrState& s = stateOf<AdsrState>(node);
  const std::uint16_t flags = node.params[0];
  const bool exponential = (flags & kExponential) != 0;

  if (isControlFrame(engine.sampleClock)) {
    const StereoPair& g = inputOut(node, 4);
    s.gain = (flags & kDecibelGain) != 0 ? exp2Pair((g - pair(0.75)) * pair(128.0) / pair(6.0)) : g;
  }
  const Voice& voice = *engine.currentVoice;
  const StereoPair sustain = maxPair(inputOut(node, 2), pair(0.0));

  // A retrigger restarts the attack from 0, not from the current level.
  const LaneMask triggered = voice.trigger >= pair(0.5);
  if (anyLane(triggered)) {
    s.stage = select(triggered, pair(kAttack), s.stage);
    s.rate = select(triggered, timeRate(inputOut(node, 0)), s.rate);
    s.level = select(triggered, pair(0.0), s.level);
  }

  const LaneMask gateLow = voice.gate < pair(0.5);
  if (anyLane(gateLow)) {
    const LaneMask releaseStart = gateLow & (s.stage <= pair(kSustain));
    if (anyLane(releaseStart)) {
      // Linear release reaches 0 in 1/r frames from any level; exponential falls by 2^-10 then.
      const StereoPair r = timeRate(inputOut(node, 3));
      s.stage = select(releaseStart, pair(kRelease), s.stage);
      s.rate = select(releaseStart, s.level * r, s.rate);
      s.stepFactor = select(releaseStart, exp2Pair(r * pair(-10.0)), s.stepFactor);
    }
    const StereoPair released =
        exponential ? s.level * s.stepFactor : maxPair(s.level - s.rate, pair(0.0));
    s.level = select(gateLow, released, s.level);
  }

  // Only with both lanes in sustain does the level follow the sustain input.
  if (allLanes(s.stage == pair(kSustain))) {
    s.level = sustain;
  } else {
    const LaneMask decaying = s.stage == pair(kDecay);
    if (anyLane(decaying)) {
      StereoPair decayed;
      if (exponential) {
        s.decayFactor = select(decaying, s.decayFactor * s.stepFactor, s.decayFactor);
        decayed = (pair(1.0) - sustain) * s.decayFactor + sustain;
      } else {
        decayed = maxPair(s.level - s.rate, sustain);
      }
      s.level = select(decaying, decayed, s.level);
      const LaneMask reached = decaying & (s.level <= sustain + pair(k::kTwoPowMinus16));
      s.stage = select(reached, pair(kSustain), s.stage);
    }
    const LaneMask attacking = s.stage == pair(kAttack);
    if (anyLane(attacking)) {
      // The min with 1.0 makes the end of the attack exact.
      s.level = select(attacking, minPair(s.level + s.rate, pair(1.0)), s.level);
      const LaneMask peaked = attacking & (s.level == pair(1.0));
      if (anyLane(peaked)) {
        const StereoPair d = timeRate(inputOut(node, 1));
        s.stage = select(peaked, pair(kDecay), s.stage);
        s.rate = select(peaked, (pair(1.0) - sustain) * d, s.rate);
        s.stepFactor = select(peaked, exp2Pair(d * pair(-10.0)), s.stepFactor);
        s.decayFactor = select(peaked, pair(1.0), s.decayFactor);
      }
    }
  }
  node.alive = maskPair((s.stage == pair(kAttack)) | (pair(k::kTwoPowMinus16) < s.level));
  node.out = s.gain * s.level;
}

}  // namespace exemusic
