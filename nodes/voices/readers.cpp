// Readers of voice and controller state, and the voice root that tells when a voice is done:
// VoiceParam, Controller, VoiceOut and AliveTest.
#include "engine/engine.h"
#include "engine/node_types.h"

namespace exemusic {

namespace {

// No stamp test and no tick of the scale: one instance shared by several voices gives each
// voice its own value while that voice is ticked. The scale is read as it stands.
void readVoice(Engine& engine, Node& node, Span span, int voicePairNumber) {
  const StereoPair scale = latestOut(*node.inputs[0]);
  if (engine.render.voiceTrack == nullptr) {
    // The slot's pair stands still for the call: one product for every frame.
    const StereoPair value = voicePair(engine, voicePairNumber, span.first) * scale;
    for (int t = span.first; t < span.end; ++t) node.outs[t] = value;
    return;
  }
  for (int t = span.first; t < span.end; ++t) {
    node.outs[t] = voicePair(engine, voicePairNumber, t) * scale;
  }
}

}  // namespace

void tickVoicePitchedIncrement(Engine& engine, Node& node, Span span) {
  readVoice(engine, node, span, 3);
}
void tickVoicePitchedNote(Engine& engine, Node& node, Span span) {
  readVoice(engine, node, span, 4);
}
void tickVoiceVelocity(Engine& engine, Node& node, Span span) {
  readVoice(engine, node, span, 5);
}
void tickVoiceTrigger(Engine& engine, Node& node, Span span) {
  readVoice(engine, node, span, 6);
}
void tickVoiceGate(Engine& engine, Node& node, Span span) {
  readVoice(engine, node, span, 7);
}
// A reader of the reserved pair: always 0.
void tickVoiceReserved(Engine& engine, Node& node, Span span) {
  readVoice(engine, node, span, 8);
}

// Slot 0 of the table is the tempo, so the parameter c × 128 + n reads slot 1 + c × 128 + n.
void tickController(Engine& engine, Node& node, Span span) {
  // The table and the scale stand still for the call: one product for every frame.
  const StereoPair value = engine.controllerTable[node.params[0] + 1] * latestOut(*node.inputs[0]);
  for (int t = span.first; t < span.end; ++t) node.outs[t] = value;
}

void tickVoiceOut(Engine&, Node& node, Span span) {
  const StereoPair* signal = inputFrames(node, 0);
  const StereoPair* envelope = inputFrames(node, 1);
  const StereoPair* aliveSource = inputFrames(node, 2);
  for (int t = span.first; t < span.end; ++t) {
    node.outs[t] = envelope[t] * signal[t];
    // A NaN lane counts as not equal to 0, so it keeps the voice alive.
    node.alives[t] = maskPair(aliveSource[t] != pair(0.0));
  }
}

// An all-bits-set mask lane reads as a NaN, which is not equal to 0: alive.
void tickAliveTest(Engine&, Node& node, Span span) {
  const StereoPair* alive = node.inputs[0]->alives;
  for (int t = span.first; t < span.end; ++t) node.outs[t] = truthPair(alive[t] != pair(0.0));
}

}  // namespace exemusic
