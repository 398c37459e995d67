// VoiceManager: turns one key range of one channel into sounding voices: its note queues, slot
// choice and stealing, glide and arpeggio. The render core runs and sums the voices
// (engine/voice_schedule.cpp).
#include "nodes/voices/voice_manager.h"

#include "engine/engine.h"
#include "engine/node_types.h"

namespace exemusic {

// Also the reverb's init: both keep a table of this size in their buffer.
void initVoiceManager(Engine&, Node& node) {
  node.buffer = allocate(kVoiceManagerBufferBytes);
}

namespace {

// The phase increment per frame of a note given as its distance from key 69 (A, 440 Hz): the
// multiplication by 440 comes before the division by 44100, as the result's rounding shows.
inline StereoPair incrementAbove69(StereoPair semitones) {
  return exp2Pair(semitones * pair(k::kOneTwelfth)) * pair(440.0) / pair(44100.0);
}

void recountHeldKeys(VoiceManagerState& state, VoiceTable& table) {
  if (table.heldCount == 0) table.arpKey = -1;
  table.heldCount = 0;
  table.lowestHeld = 128;
  for (int key = kKeys - 1; key >= 0; --key) {
    if (table.keyState[key] == 0) continue;
    if (table.heldCount == 0) table.highestHeld = key;
    ++table.heldCount;
    table.lowestHeld = key;
  }
  if (table.arpKey == -1) {
    state.arpStepTimer = pair(0.0);
    state.arpGateTimer = pair(0.0);
    state.arpStep = 0;
  } else {
    if (table.arpKey > table.highestHeld) table.arpKey = table.highestHeld;
    if (table.arpKey < table.lowestHeld) table.arpKey = table.lowestHeld;
  }
  table.keysChanged = 0;
}

// Moves the glide voice toward key from wherever its glide stands now.
void retarget(Voice& voice, int key) {
  voice.note = key;
  voice.glideTo = pair(static_cast<double>(key));
  voice.glideFrom = voice.glideNote;
  voice.glideFrames = pair(0.0);
}

void drainNoteOffs(VoiceManagerState& state, VoiceTable& table) {
  while (state.noteOffCount > 0) {
    --state.noteOffCount;
    int key = static_cast<int>(state.noteOffQueue[state.noteOffCount] & 0xFF);
    Voice* voice = nullptr;
    for (int i = table.activeCount - 1; i >= 0; --i) {
      Voice& candidate = table.slots[table.activeList[i]];
      if (candidate.note == key) {
        voice = &candidate;
        break;
      }
    }
    if (voice == nullptr) continue;  // no voice plays this key
    if (voice != table.glideVoice) {
      releaseVoice(*voice);
      continue;
    }
    // The glide voice returns to the most recently pressed key that is still held; on equal
    // stamps the higher key wins.
    int best = -1;
    std::uint32_t bestStamp = 0;
    for (int k = table.highestHeld; k >= table.lowestHeld; --k) {
      if (table.keyState[k] > bestStamp) {
        bestStamp = table.keyState[k];
        best = k;
      }
    }
    if (best >= 0) {
      retarget(*voice, best);
    } else {
      table.glideVoice = nullptr;
      releaseVoice(*voice);
    }
  }
}

// The slot for a new voice: a free one from the top, else the oldest released voice, else the
// oldest held one, whose instance is dropped at once.
Voice& chooseSlot(Engine& engine, VoiceTable& table, ManagerParams params) {
  Voice* oldestReleased = nullptr;
  Voice* oldestHeld = nullptr;
  for (int s = params.voiceLimit() - 1; s >= 0; --s) {
    Voice& slot = table.slots[s];
    if (slot.root == nullptr) {
      table.activeList[table.activeCount++] = s;
      return slot;
    }
    Voice*& oldest = slot.note < 0 ? oldestReleased : oldestHeld;
    if (oldest == nullptr || slot.order < oldest->order) oldest = &slot;
  }
  Voice& stolen = oldestReleased != nullptr ? *oldestReleased : *oldestHeld;
  endVoiceInstance(engine, stolen);
  return stolen;
}

void startVoice(Engine& engine, Node& manager, VoiceManagerState& state, VoiceTable& table,
                Voice& voice, int key, std::uint32_t velocity) {
  voice.order = engine.voiceCounter;
  ++engine.voiceCounter;
  voice.note = key;
  voice.noteValue = pair(key / 128.0);
  voice.velocity = pair(velocity / 128.0);
  voice.baseIncrement = incrementAbove69(pair(static_cast<double>(key - 69)));
  voice.gate = pair(1.0);
  voice.trigger = pair(1.0);
  startVoiceInstance(engine, voice, engine.graphWords[manager.index + 1]);
  if (anyBits(state.glideTime)) {
    table.glideVoice = &voice;
    voice.glideFrom = pair(static_cast<double>(key));
    voice.glideTo = voice.glideFrom;
    // The glide stands at the voice's own key from the start, so a second note-on drained in
    // the same frame glides from this key rather than from whatever the slot held before.
    voice.glideNote = voice.glideFrom;
    voice.glideFrames = pair(0.0);
  }
}

void drainNoteOns(Engine& engine, Node& manager, VoiceManagerState& state, VoiceTable& table,
                  ManagerParams params) {
  while (state.noteOnCount > 0) {
    --state.noteOnCount;
    std::uint32_t word = state.noteOnQueue[state.noteOnCount];
    int key = static_cast<int>(word & 0xFF);
    if (table.glideVoice != nullptr) {
      retarget(*table.glideVoice, key);  // legato: no new voice, no new trigger
      continue;
    }
    Voice& voice = chooseSlot(engine, table, params);
    startVoice(engine, manager, state, table, voice, key, word >> 8);
  }
}

void advanceGlide(Voice& voice, StereoPair glideTime) {
  // 0/0 and x/0 both finish the glide: minPair takes 1.0 for a NaN or an infinite quotient.
  StereoPair f = minPair(voice.glideFrames / glideTime, pair(1.0));
  voice.glideNote = f * (voice.glideTo - voice.glideFrom) + voice.glideFrom;
  voice.noteValue = voice.glideNote / pair(128.0);
  voice.baseIncrement = incrementAbove69(voice.glideNote - pair(69.0));
  voice.glideFrames = voice.glideFrames + pair(1.0);
}

// The voice's pitch for the frame about to run, just before its sub-graph runs in it.
void pitchVoice(Voice& voice, Node& manager, StereoPair pitchOffset) {
  const VoiceManagerState& state = managerStateOf(manager);
  if (&voice == voiceTableOf(manager).glideVoice) advanceGlide(voice, state.glideTime);
  voice.pitchedNote = voice.noteValue + pitchOffset;
  voice.pitchedIncrement = voice.baseIncrement * state.pitchFactor;
}

// The manager's work in frame t before its voices run: held keys, the arpeggiator (whose steps
// the render core may have taken ahead for the span), and the control frame's note events.
void beginFrame(Engine& engine, Node& node, int t) {
  VoiceManagerState& state = managerStateOf(node);
  VoiceTable& table = voiceTableOf(node);
  const ManagerParams params{paramValue32(node)};
  if (table.keysChanged != 0) recountHeldKeys(state, table);
  if (params.arpMode() != 0) {
    const bool ahead = table.arpAheadThrough >= clockOf(engine, t);
    const bool release = ahead ? ((table.arpReleases >> t) & 1) != 0
                               : arpeggiatorStep(engine, node, params, inputFrames(node, 3)[t]);
    if (release) releaseArpVoices(node);
  }
  if (t == 0) {  // the control frame
    const StereoPair glide = inputFrames(node, 2)[0];
    state.glideTime = anyBits(glide) ? tempoSyncedLength(glide, tempoPair(engine)) : pair(0.0);
    drainNoteOffs(state, table);
    drainNoteOns(engine, node, state, table, params);
    state.pitchFactor = exp2Pair(inputFrames(node, 1)[0] * pair(128.0) * pair(k::kOneTwelfth));
  }
}

}  // namespace

const ManagerRoutines kVoiceManagerRoutines{beginFrame, pitchVoice, arpeggiatorStep};

}  // namespace exemusic
