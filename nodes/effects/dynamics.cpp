// Compressor (a feed-forward gain computer in decibels, compressing above its threshold or
// expanding below it) and EnvelopeFollower (a peak follower with attack and release).
#include "nodes/effects/dynamics.h"

#include "engine/engine.h"
#include "engine/node_types.h"

namespace exemusic {
namespace {

struct CompressorState {
  StereoPair attack;
  StereoPair release;
  StereoPair ratio;      // R
  StereoPair threshold;  // thr, dB
  StereoPair env;        // the smoothed detector level, dB; starts at 0 dB
};

struct FollowerState {
  StereoPair attack;
  StereoPair release;
};

}  // namespace

void tickCompressor(Engine& engine, Node& node) {
  if (alreadyTicked(engine, node)) return;
  tickInputs(engine, node, 6);
  CompressorState& s = stateOf<CompressorState>(node);
  if (isControlFrame(engine.sampleClock)) {
    // 0.75 is 0 dB and each 1/128 of the control one decibel.
    s.threshold = (inputOut(node, 2) - pair(0.75)) * pair(128.0);
    s.ratio = exp2Pair(inputOut(node, 3) * pair(6.0));
    s.attack = timeToCoefficient(inputOut(node, 4), k::kPoint00001, 1.0);
    s.release = timeToCoefficient(inputOut(node, 5), k::kPoint00001, 10.0);
  }
  StereoPair lvl = levelToDb(inputOut(node, 1));
  StereoPair k = select(s.env < lvl, s.attack, s.release);
  s.env = (s.env - lvl) * k + lvl;
  StereoPair over = s.env - s.threshold;
  // Compression above the threshold when R <= 1, expansion at or below it when R > 1.
  LaneMask applied = (over > pair(0.0)) == (s.ratio <= pair(1.0));
  if (!anyLane(applied)) {
    node.out = inputOut(node, 0);
    return;
  }
  StereoPair g = exp2Pair(((s.ratio - pair(1.0)) * over) / pair(6.0));
  node.out = inputOut(node, 0) * select(applied, g, pair(1.0));
}

void tickEnvelopeFollower(Engine& engine, Node& node) {
  if (alreadyTicked(engine, node)) return;
  tickInputs(engine, node, 3);
  FollowerState& s = stateOf<FollowerState>(node);
  if (isControlFrame(engine.sampleClock)) {
    s.attack = timeToCoefficient(inputOut(node, 1), k::kPoint001, 1.0);
    s.release = timeToCoefficient(inputOut(node, 2), k::kPoint001, 10.0);
  }
  // The output is the envelope itself.
  StereoPair a = absPair(inputOut(node, 0));
  StereoPair k = select(node.out < a, s.attack, s.release);
  node.out = (node.out - a) * k + a;
}

}  // namespace exemusic
