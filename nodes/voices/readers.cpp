// Readers of voice and controller state, and the voice root that tells when a voice is done:
// VoiceParam, Controller, VoiceOut and AliveTest.
#include "engine/engine.h"
#include "engine/node_types.h"

namespace exemusic {

// No stamp test and no tick of the scale: one instance shared by several voices gives each
// voice its own value while that voice is ticked. Type t reads the voice's pair t - 62.
void tickVoiceParam(Engine& engine, Node& node) {
  node.out = engine.currentVoice->numberedPair(node.type - 62) * inputOut(node, 0);
}

// Slot 0 of the table is the tempo, so the parameter c × 128 + n reads slot 1 + c × 128 + n.
void tickController(Engine& engine, Node& node) {
  node.out = engine.controllerTable[node.params[0] + 1] * inputOut(node, 0);
}

void tickVoiceOut(Engine& engine, Node& node) {
  if (alreadyTicked(engine, node)) return;
  tickInputs(engine, node, 3);
  node.out = inputOut(node, 1) * inputOut(node, 0);
  // A NaN lane counts as not equal to 0, so it keeps the voice alive.
  node.alive = maskPair(inputOut(node, 2) != pair(0.0));
}

// An all-bits-set mask lane reads as a NaN, which is not equal to 0: alive.
void tickAliveTest(Engine& engine, Node& node) {
  if (alreadyTicked(engine, node)) return;
  tickInput(engine, node, 0);
  node.out = truthPair(node.inputs[0]->alive != pair(0.0));
}

}  // namespace exemusic
