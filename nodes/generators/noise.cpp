// Noise: white noise from the engine's random generator, optionally blended with pink noise
// from a three-pole filter.
#include "nodes/generators/noise.h"

#include "engine/engine.h"
#include "engine/node_types.h"

namespace exemusic {

void tickNoise(Engine& engine, Node& node) {
  if (alreadyTicked(engine, node)) return;
  tickInputs(engine, node, 2);
  const StereoPair w = randomPair(engine.randomState);
  const StereoPair& amount = inputOut(node, 0);
  StereoPair value = w;
  // Any bit counts: an amount of -0.0 still runs the filter.
  if (anyBits(amount)) {
    NoiseState& s = noiseStateOf(node);
    s.b0 = pair(k::kBelowOne) * s.b0 + pair(k::kPinkGain0) * w;
    s.b1 = pair(k::kPinkPole1) * s.b1 + pair(k::kPinkGain1) * w;
    s.b2 = pair(k::kPinkPole2) * s.b2 + pair(k::kPinkGain2) * w;
    // Summed left to right, then scaled.
    StereoPair pink = (s.b0 + s.b1 + s.b2 + pair(k::kPinkDirect) * w) * pair(k::kPoint2);
    pink = clampPair(pink, -1.0, 1.0);
    value = (pink - w) * amount + w;
  }
  node.out = value * inputOut(node, 1);
}

}  // namespace exemusic
