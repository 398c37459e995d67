// VoiceManager: turns one key range of one channel into sounding voices.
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

// The voice's pitch for frame t, just before its sub-graph runs in that frame.
void setPitch(Voice& voice, const VoiceTable& table, const VoiceManagerState& state,
              StereoPair pitchOffset) {
  if (&voice == table.glideVoice) advanceGlide(voice, state.glideTime);
  voice.pitchedNote = voice.noteValue + pitchOffset;
  voice.pitchedIncrement = voice.baseIncrement * state.pitchFactor;
}

// A voice can be computed for the whole span when it first comes up in the span: when nothing
// it does depends on the order of frames across the graph (it draws nothing from the shared
// random generator after its first frame, the globals it reads are computed for the span) and
// its pitch and gate for the whole span are known now.
bool computesAhead(const Engine& engine, const Node& manager, const Voice& voice) {
  if (engine.reference || engine.program.readsVoice || voice.program == nullptr) return false;
  const Program& program = voice.program->program;
  if (program.drawsRandom || program.readsGlobals) return false;
  const std::int32_t last = clockOf(engine, engine.block.end - 1);
  for (const Node* global : program.globals) {
    if (global->lastRun < last) return false;
  }
  for (const Node* value : program.randomValues) {
    if (!anyBits(latestOut(*value))) return false;
  }
  // The pitch offset of later frames: known when constant, or when the global graph has
  // already computed the whole span.
  return engine.blockWise || manager.inputs[1]->type == type::kConstant;
}

void runVoice(Engine& engine, Voice& voice, Span span) {
  const Program& program = voice.program->program;
  if (engine.reference || program.cyclic) {
    for (int t = span.first; t < span.end; ++t) pull(engine, voice.root, t);
  } else if (program.frameOnly || span.end - span.first == 1) {
    runStepsFrameWise(engine, program, span);
  } else {
    runSteps(engine, program, span);
  }
}

// Computes the voice for the rest of the span at once, its pitch, trigger and gate frame by
// frame in a track; the slot ends up as it stands after the span's last frame. releases marks the
// frames in which the arpeggiator closes the gates.
void computeAhead(Engine& engine, Voice& voice, const VoiceTable& table,
                  const VoiceManagerState& state, const StereoPair* pitchOffset, Span span,
                  std::uint32_t releases) {
  VoiceTrack track;
  StereoPair gate = voice.gate;
  for (int t = span.first; t < span.end; ++t) {
    setPitch(voice, table, state, pitchOffset[t]);
    if ((releases >> t) & 1) gate = pair(0.0);
    track.pitchedIncrement[t] = voice.pitchedIncrement;
    track.pitchedNote[t] = voice.pitchedNote;
    track.trigger[t] = t == span.first ? voice.trigger : pair(0.0);
    track.gate[t] = gate;
  }
  engine.voiceTrack = &track;
  runVoice(engine, voice, span);
  engine.voiceTrack = nullptr;
  voice.readyThrough = clockOf(engine, span.end - 1);
}

// Every voice's frame t, summed from the end of the active list, so the entry moved into a
// freed place was already ticked.
StereoPair sumVoices(Engine& engine, Node& node, VoiceManagerState& state, VoiceTable& table,
                     int t) {
  const StereoPair* pitchOffset = inputFrames(node, 1);
  const std::int32_t clock = clockOf(engine, t);
  const bool spanStart = t == engine.block.first && engine.block.end - t > 1;
  const std::uint32_t releases = table.arpPlannedThrough >= clock ? table.arpReleases : 0;
  if (table.activeCount > 0) table.plan->lastVoiceClock = clock;
  StereoPair sum = pair(0.0);
  for (int i = table.activeCount - 1; i >= 0; --i) {
    Voice& voice = table.slots[table.activeList[i]];
    engine.currentVoice = &voice;
    Node* root = voice.root;
    if (voice.readyThrough < clock) {
      if (spanStart && computesAhead(engine, node, voice)) {
        computeAhead(engine, voice, table, state, pitchOffset, Span{t, engine.block.end}, releases);
      } else {
        setPitch(voice, table, state, pitchOffset[t]);
        runVoice(engine, voice, Span{t, t + 1});
      }
    }
    sum = sum + root->outs[t];
    voice.trigger = pair(0.0);
    if (anyBits(root->alives[t])) continue;
    endVoiceInstance(engine, voice);
    --table.activeCount;
    if (i != table.activeCount) table.activeList[i] = table.activeList[table.activeCount];
    if (&voice == table.glideVoice) table.glideVoice = nullptr;
  }
  return sum;
}

// At the first frame of a span, after its own arpeggiator step: works out the arpeggiator's
// steps for the rest of the span, so that voices can be computed ahead with their gates. Nothing
// but the manager's own voices sees those steps, and the held keys cannot change in a span.
void planArpeggio(Engine& engine, Node& node, VoiceTable& table, ManagerParams params) {
  const Span span = engine.block;
  const bool known = engine.blockWise || node.inputs[3]->type == type::kConstant;
  if (params.arpMode() == 0 || span.end - span.first < 2 || table.glideVoice != nullptr || !known ||
      engine.reference) {
    return;
  }
  const StereoPair* arpStep = inputFrames(node, 3);
  table.arpReleases = 0;
  for (int t = span.first + 1; t < span.end; ++t) {
    if (arpeggiatorStep(engine, node, params, arpStep[t])) table.arpReleases |= 1u << t;
  }
  table.arpPlannedThrough = clockOf(engine, span.end - 1);
}

}  // namespace

void tickVoiceManager(Engine& engine, Node& node, Span span) {
  VoiceManagerState& state = managerStateOf(node);
  VoiceTable& table = voiceTableOf(node);
  ManagerPlan& plan = planOf(engine, node);
  const ManagerParams params{paramValue32(node)};
  const StereoPair* pitchOffset = inputFrames(node, 1);
  const StereoPair* glide = inputFrames(node, 2);
  const StereoPair* arpStep = inputFrames(node, 3);

  for (int t = span.first; t < span.end; ++t) {
    if (table.keysChanged != 0) recountHeldKeys(state, table);
    const bool planned = table.arpPlannedThrough >= clockOf(engine, t);
    const bool release = planned ? ((table.arpReleases >> t) & 1) != 0
                                 : arpeggiatorStep(engine, node, params, arpStep[t]);
    if (release) releaseArpVoices(node);
    if (t == 0) {  // the control frame
      state.glideTime =
          anyBits(glide[0]) ? tempoSyncedLength(glide[0], tempoPair(engine)) : pair(0.0);
      drainNoteOffs(state, table);
      drainNoteOns(engine, node, state, table, params);
      state.pitchFactor = exp2Pair(pitchOffset[0] * pair(128.0) * pair(k::kOneTwelfth));
    }
    if (t == engine.block.first && engine.block.end - t > 1 && table.activeCount > 0 &&
        !engine.reference) {
      planArpeggio(engine, node, table, params);
      computeSharedGlobals(engine, plan);
    }
    node.outs[t] = sumVoices(engine, node, state, table, t);
    node.alives[t] = pair(table.heldCount > 0 ? 1.0 : 0.0);
  }
}

}  // namespace exemusic
