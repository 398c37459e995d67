// Products, sums, crossfade, negation and constants: the stateless nodes that combine signals.
#include "engine/engine.h"
#include "engine/node_types.h"

namespace exemusic {

void tickOutput(Engine& engine, Node& node) {
  if (alreadyTicked(engine, node)) return;
  tickInputs(engine, node, 2);
  node.out = inputOut(node, 1) * inputOut(node, 0);
}

void tickAdd(Engine& engine, Node& node) {
  if (alreadyTicked(engine, node)) return;
  tickInputs(engine, node, 2);
  node.out = inputOut(node, 1) + inputOut(node, 0);
}

void tickCrossfade(Engine& engine, Node& node) {
  if (alreadyTicked(engine, node)) return;
  tickInputs(engine, node, 3);
  const StereoPair& a = inputOut(node, 0);
  node.out = (inputOut(node, 1) - a) * inputOut(node, 2) + a;
}

// The order of accumulation is part of the result: from the last input to the first, each
// partial sum rounded on its own.
void tickMix(Engine& engine, Node& node) {
  if (alreadyTicked(engine, node)) return;
  StereoPair sum = pair(0.0);
  for (int i = node.inputCount - 1; i >= 0; --i) {
    tickInput(engine, node, i);
    sum = sum + inputOut(node, i);
  }
  node.out = sum;
}

void tickNegate(Engine& engine, Node& node) {
  if (alreadyTicked(engine, node)) return;
  tickInput(engine, node, 0);
  node.out = negatePair(inputOut(node, 0));
}

// A constant's value is set at creation and never changes; not even the stamp moves.
void tickConstant(Engine&, Node&) {}

}  // namespace exemusic
