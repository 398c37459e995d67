// The arpeggiator inside a voice manager: plays a step pattern over the held keys, up, down
// or all together, climbing through octaves.
#include "engine/engine.h"
#include "nodes/voices/voice_manager.h"

namespace exemusic {

namespace {

// Gate length = step length / divisor, by the step word's selector (single precision).
constexpr float kGateDivisors[4] = {3.0f, 2.0f, 1.5f, 1.0f};

// A note word keeps its velocity in bits 8..15; a note outside 0..255 keeps only its low byte.
void queueNote(VoiceManagerState& state, int note, std::uint32_t velocityBits) {
  if (state.noteOnCount >= kQueueWords) return;  // a full queue drops further words
  state.noteOnQueue[state.noteOnCount++] = (static_cast<std::uint32_t>(note) & 0xFF) | velocityBits;
}

void queueArpNotes(VoiceManagerState& state, VoiceTable& table, ManagerParams params, int offset,
                   std::uint32_t velocity) {
  const std::uint32_t vel = velocity << 8;
  const int mode = params.arpMode();
  if (mode == 3) {
    // From the highest key down, so the manager (which drains from the last word) starts the
    // voices from the lowest key up.
    if (table.highestHeld < table.lowestHeld) return;
    for (int key = table.highestHeld; key >= table.lowestHeld; --key) {
      if (table.keyState[key] != 0) queueNote(state, key + offset, vel);
    }
    return;
  }
  const bool down = mode == 2;
  const int start = down ? table.highestHeld : table.lowestHeld;
  const int end = down ? table.lowestHeld : table.highestHeld;
  const int direction = down ? -1 : 1;
  if (table.arpKey == -1) {
    table.arpOctave = 0;
    table.arpKey = start;
  } else if (table.arpKey == end) {
    table.arpKey = start;
    if (++table.arpOctave >= params.arpOctaves()) table.arpOctave = 0;
  } else {
    do {
      table.arpKey += direction;
    } while (table.keyState[table.arpKey] == 0 && table.arpKey != end);
  }
  // The octave offset climbs upward in the down mode too.
  queueNote(state, table.arpOctave * 12 + table.arpKey + offset, vel);
}

}  // namespace

void releaseArpVoices(Node& manager) {
  VoiceTable& table = voiceTableOf(manager);
  for (int i = table.activeCount - 1; i >= 0; --i) {
    Voice& voice = table.slots[table.activeList[i]];
    if (table.heldCount != 0 && &voice == table.glideVoice) continue;
    releaseVoice(voice);
    if (&voice == table.glideVoice) table.glideVoice = nullptr;
  }
}

bool arpeggiatorStep(Engine& engine, Node& manager, ManagerParams params, StereoPair stepControl) {
  if (params.arpMode() == 0) return false;
  VoiceManagerState& state = managerStateOf(manager);
  VoiceTable& table = voiceTableOf(manager);
  if (table.arpPattern == nullptr) {
    const std::uint16_t* pattern =
        engine.graphWords + engine.totalWords + 1 + 33 * params.arpPatternIndex();
    table.arpLoopStep = pattern[0];
    table.arpPattern = pattern + 1;
  }
  if (table.heldCount == 0) return true;
  state.arpStepTimer = state.arpStepTimer - pair(1.0);
  int offset = 0;
  std::uint32_t velocity = 0;
  if (anyLane(state.arpStepTimer < pair(0.0))) {
    const StereoPair length = tempoSyncedLength(stepControl, tempoPair(engine));
    const std::uint16_t word = table.arpPattern[state.arpStep];
    offset = (word & 0x3F) - 32;
    velocity = word >> 8;
    // A rest (word 0) leaves the running gate alone; a tie restarts it without a note.
    if (word != 0) {
      state.arpGateTimer = length / pair(static_cast<double>(kGateDivisors[(word >> 6) & 3]));
    }
    state.arpStepTimer = length;
    if (++state.arpStep == 32) state.arpStep = table.arpLoopStep;
  }
  const LaneMask expired = state.arpGateTimer < pair(0.0);
  const bool release = velocity != 0 || anyLane(expired);
  if (release) {
    state.arpGateTimer = select(expired, pair(k::kLongLength), state.arpGateTimer);
    // The new notes go to the queue, not to the voices, so they may be queued before the
    // release.
    if (velocity != 0) queueArpNotes(state, table, params, offset, velocity);
  }
  state.arpGateTimer = state.arpGateTimer - pair(1.0);
  return release;
}

}  // namespace exemusic
