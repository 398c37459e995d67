// VoiceManager: turns one key range of one channel into sounding voices.
#include "engine/engine.h"
#include "engine/node_types.h"

namespace exemusic {

// Also the reverb's init: both keep a table of this size in their buffer.
void initVoiceManager(Engine&, Node& node) {
  node.buffer = allocate(kVoiceManagerBufferBytes);
}

void tickVoiceManager(Engine& engine, Node& node) {
  if (node.stamp == static_cast<std::int32_t>(engine.sampleClock)) return;
  node.stamp = static_cast<std::int32_t>(engine.sampleClock);
  tickInput(engine, node, 1);
  tickInput(engine, node, 2);
  tickInput(engine, node, 3);
  VoiceManagerState& state = managerStateOf(node);
  VoiceTable& table = voiceTableOf(node);
  // Voices are not started yet: queued notes are taken and dropped.
  if (isControlFrame(engine.sampleClock)) {
    state.noteOffCount = 0;
    state.noteOnCount = 0;
  }
  table.keysChanged = 0;
  node.out = pair(0.0);
}

}  // namespace exemusic
