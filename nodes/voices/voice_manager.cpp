// VoiceManager: turns one key range of one channel into sounding voices.
#include "nodes/voices/voice_manager.h"

#include "engine/engine.h"
#include "engine/node_types.h"
#include "nodes/generators/waveform.h"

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

// Whether frame t is the first of a span in which the manager ticks in every frame: only then may
// it work out the rest of the span now.
bool startsSpanTickedThrough(const Engine& engine, const VoiceTable& table, int t) {
  return t == engine.span.first && engine.span.end - t > 1 && !engine.reference &&
         table.templateInfo != nullptr && table.templateInfo->ticksThroughSpan;
}

// Whether every global the voice's program pulls is computed through the span.
bool globalsComputed(const Engine& engine, const Program& program) {
  const std::int32_t last = clockOf(engine, engine.span.end - 1);
  for (const Node* global : program.globals) {
    if (global->lastRun < last) return false;
  }
  return true;
}

// A voice can be computed for the whole span when it first comes up in the span: when nothing
// it does depends on the order of frames across the graph (it draws nothing from the shared
// random generator after its first frame, the globals it reads are computed for the span) and
// its pitch and gate for the whole span are known now.
bool computesAhead(const Engine& engine, const Node& manager, const Voice& voice) {
  if (engine.reference || engine.program.readsVoice || voice.program == nullptr) return false;
  const Program& program = voice.program->program;
  if (program.drawsRandom || program.readsGlobals || !globalsComputed(engine, program)) {
    return false;
  }
  for (const Node* value : program.randomValues) {
    if (!anyBits(latestOut(*value))) return false;
  }
  // An arpeggiator's steps in the span's later frames, which may close the voice's gate or move
  // its glide, must be known now (stepArpeggioAhead leaves them to the frames with a glide voice).
  if (ManagerParams{paramValue32(manager)}.arpMode() != 0 &&
      voiceTableOf(manager).arpAheadThrough < clockOf(engine, engine.span.end - 1)) {
    return false;
  }
  // The pitch offset of later frames: known when constant, or when the global graph has
  // already computed the whole span.
  return engine.spanWise || manager.inputs[1]->type == type::kConstant;
}

void runVoice(Engine& engine, Voice& voice, Span span) {
  if (engine.reference || voice.program->program.cyclic) {
    for (int t = span.first; t < span.end; ++t) pull(engine, voice.root, t);
    return;
  }
  const Program& program = voice.program->program;
  if (program.frameOnly || span.end - span.first == 1) {
    runStepsFrameWise(engine, program, span);
  } else {
    runSteps(engine, program, span);
  }
}

// The voice's pitch, trigger and gate frame by frame over the span, advancing its glide; the slot
// ends up as it stands after the span's last frame. releases marks the frames in which the
// arpeggiator closes the gates. When those pairs stand still through the span (no glide, a
// constant pitch offset, no release, no trigger), the slot's pitch is set once instead and the
// voice reads its slot: false, and no track.
bool fillTrack(Voice& voice, const Node& manager, const VoiceTable& table,
               const VoiceManagerState& state, Span span, std::uint32_t releases,
               VoiceTrack& track) {
  const StereoPair* pitchOffset = inputFrames(manager, 1);
  if (&voice != table.glideVoice && manager.inputs[1]->type == type::kConstant && releases == 0 &&
      !anyBits(voice.trigger)) {
    setPitch(voice, table, state, pitchOffset[span.first]);
    return false;
  }
  StereoPair gate = voice.gate;
  for (int t = span.first; t < span.end; ++t) {
    setPitch(voice, table, state, pitchOffset[t]);
    if ((releases >> t) & 1) gate = pair(0.0);
    track.pitchedIncrement[t] = voice.pitchedIncrement;
    track.pitchedNote[t] = voice.pitchedNote;
    track.trigger[t] = t == span.first ? voice.trigger : pair(0.0);
    track.gate[t] = gate;
  }
  return true;
}

// Computes the voice for the rest of the span at once.
void computeAhead(Engine& engine, Voice& voice, const Node& manager, const VoiceTable& table,
                  const VoiceManagerState& state, Span span, std::uint32_t releases) {
  VoiceTrack track;
  const bool tracked = fillTrack(voice, manager, table, state, span, releases, track);
  engine.voiceTrack = tracked ? &track : nullptr;
  runVoice(engine, voice, span);
  engine.voiceTrack = nullptr;
  voice.readyThrough = clockOf(engine, span.end - 1);
}

// After the span's first frame: when every voice is computed through the span and none ends
// before its last frame, the list stays as it is until then, so the sums of the frames in between
// can be taken a voice at a time (each frame's sum still adds the voices in the list's order).
void sumAhead(const Engine& engine, VoiceTable& table, int first) {
  const Span span = engine.span;
  const std::int32_t last = clockOf(engine, span.end - 1);
  const int through = span.end - 2;  // the last frame summed ahead
  if (through <= first) return;
  for (int i = table.activeCount - 1; i >= 0; --i) {
    const Voice& voice = table.slots[table.activeList[i]];
    if (voice.readyThrough < last) return;
    for (int t = first + 1; t <= through; ++t) {
      if (!anyBits(voice.root->alives[t])) return;
    }
  }
  // Each sum starts from 0.0 as the frame's does (0.0 + -0.0 is 0.0).
  static constexpr StereoPair kZeros[kPeriodFrames] = {};
  const StereoPair* from = kZeros;
  for (int i = table.activeCount - 1; i >= 0; --i) {
    const StereoPair* outs = table.slots[table.activeList[i]].root->outs;
    for (int t = first + 1; t <= through; ++t) table.sums[t] = from[t] + outs[t];
    from = table.sums;
  }
  if (from == kZeros) {
    for (int t = first + 1; t <= through; ++t) table.sums[t] = pair(0.0);
  }
  table.summedThrough = clockOf(engine, through);
}

// What summing the voices of a frame summed ahead (clock value `clock`) would have left behind.
void leaveSummedFrame(Engine& engine, VoiceTable& table, std::int32_t clock) {
  if (table.activeCount == 0) return;
  if (!engine.reference) table.templateInfo->lastVoiceClock = clock;
  engine.currentVoice = &table.slots[table.activeList[0]];
}

// Every voice's frame t, summed from the end of the active list, so the entry moved into a
// freed place was already ticked.
StereoPair sumVoices(Engine& engine, Node& node, VoiceManagerState& state, VoiceTable& table,
                     int t) {
  const std::int32_t clock = clockOf(engine, t);
  if (table.summedThrough >= clock) {
    leaveSummedFrame(engine, table, clock);
    return table.sums[t];
  }
  const StereoPair* pitchOffset = inputFrames(node, 1);
  const bool spanStart = startsSpanTickedThrough(engine, table, t);
  const std::uint32_t releases = table.arpAheadThrough >= clock ? table.arpReleases : 0;
  // Only spans computed ahead read it.
  if (table.activeCount > 0 && !engine.reference) table.templateInfo->lastVoiceClock = clock;
  StereoPair sum = pair(0.0);
  for (int i = table.activeCount - 1; i >= 0; --i) {
    Voice& voice = table.slots[table.activeList[i]];
    engine.currentVoice = &voice;
    Node* root = voice.root;
    if (voice.readyThrough < clock) {
      if (spanStart && computesAhead(engine, node, voice)) {
        computeAhead(engine, voice, node, table, state, Span{t, engine.span.end}, releases);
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
  if (spanStart && !engine.reference) sumAhead(engine, table, t);
  return sum;
}

// At the first frame of a span, after its own arpeggiator step: works out the arpeggiator's
// steps for the rest of the span, so that voices can be computed ahead with their gates. Nothing
// but the manager's own voices sees those steps, and the held keys cannot change in a span.
void stepArpeggioAhead(Engine& engine, Node& node, VoiceTable& table, ManagerParams params) {
  const Span span = engine.span;
  const bool known = engine.spanWise || node.inputs[3]->type == type::kConstant;
  if (params.arpMode() == 0 || span.end - span.first < 2 || table.glideVoice != nullptr || !known ||
      engine.reference) {
    return;
  }
  const StereoPair* arpStep = inputFrames(node, 3);
  table.arpReleases = 0;
  for (int t = span.first + 1; t < span.end; ++t) {
    if (arpeggiatorStep(engine, node, params, arpStep[t])) table.arpReleases |= 1u << t;
  }
  table.arpAheadThrough = clockOf(engine, span.end - 1);
}

}  // namespace

// The manager's work in frame t before its voices run: held keys, the arpeggiator, the control
// frame's note events, and at the span's first frame what lets voices be computed ahead.
void startManagerFrame(Engine& engine, Node& node, int t) {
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
  if (table.activeCount > 0 && startsSpanTickedThrough(engine, table, t)) {
    stepArpeggioAhead(engine, node, table, params);
    computeOwnedGlobals(engine, templateInfoOf(engine, node));
  }
}

// The manager's frame t: its voices summed.
void finishManagerFrame(Engine& engine, Node& node, int t) {
  VoiceTable& table = voiceTableOf(node);
  node.outs[t] = sumVoices(engine, node, managerStateOf(node), table, t);
  node.alives[t] = pair(table.heldCount > 0 ? 1.0 : 0.0);
}

namespace {

// Whether a voice can join a span computed ahead with its draws counted: what computesAhead asks,
// and draws that the program can count. Sets the draws of each frame that are known before the
// voice runs.
bool countsDraws(const Engine& engine, const Voice& voice, VoiceAhead& ahead) {
  if (voice.program == nullptr) return false;
  const Program& program = voice.program->program;
  if (program.cyclic || program.frameOnly || program.readsGlobals || !program.countedDraws ||
      (program.drawsLater && program.aliveSource == nullptr)) {
    return false;
  }
  if (!globalsComputed(engine, program)) return false;
  const Span span = engine.span;
  for (int t = span.first; t < span.end; ++t) ahead.draws[t] = program.noiseDraws;
  for (const Node* value : program.randomValues) {
    if (anyBits(latestOut(*value))) continue;
    // It draws in its first tick and holds the value when its scale has a lane other than 0.
    const Node* scale = value->inputs[0];
    if (scale->type != type::kConstant || !anyLane(scale->out != pair(0.0))) return false;
    ++ahead.draws[span.first];
  }
  if (span.first == 0) {
    // Random start phases are drawn at the first control frame: five for each oscillator.
    for (Node* oscillator : program.phaseDrawers) {
      if (!anyBits(oscillatorStateOf(*oscillator).started)) ahead.draws[0] += 5;
    }
  }
  return true;
}

// A noise below gates draws in the frames in which one of them is open.
void countGatedDraws(const Program& program, Span span, int* draws) {
  if (program.gatedNoises.empty()) return;
  for (int t = span.first; t < span.end; ++t) {
    std::uint32_t open = 0;
    for (std::size_t g = 0; g < program.gates.size(); ++g) {
      if (gateOpen(inputFrames(*program.gates[g], 1)[t])) open |= std::uint32_t{1} << g;
    }
    for (std::uint32_t gates : program.gatedNoises) draws[t] += (gates & open) != 0 ? 1 : 0;
  }
}

void skipDraws(RandomState& state, int count) {
  for (int i = 0; i < count; ++i) randomPair(state);
}

// The first frame in which a voice's root reports it finished, as sumVoices reads it; the span's
// end if none.
int rootEnd(const Voice& voice, Span span) {
  for (int t = span.first; t < span.end; ++t) {
    if (!anyBits(voice.root->alives[t])) return t;
  }
  return span.end;
}

// The same from the alive input of a VoiceOut root alone: the root takes a lane as alive when it
// is not equal to 0 (a NaN keeps the voice).
int aliveInputEnd(const Node& aliveSource, Span span) {
  for (int t = span.first; t < span.end; ++t) {
    if (!anyLane(aliveSource.outs[t] != pair(0.0))) return t;
  }
  return span.end;
}

}  // namespace

void tickVoiceManager(Engine& engine, Node& node, Span span) {
  VoiceTable& table = voiceTableOf(node);
  const ManagerParams params{paramValue32(node)};
  for (int t = span.first; t < span.end; ++t) {
    // Frames whose sums were taken ahead, with nothing to do before them: copied.
    if (t > engine.span.first && table.summedThrough >= clockOf(engine, t) &&
        params.arpMode() == 0 && table.keysChanged == 0) {
      const int through = t + (table.summedThrough - clockOf(engine, t));
      const StereoPair held = pair(table.heldCount > 0 ? 1.0 : 0.0);
      for (; t <= through; ++t) {
        node.outs[t] = table.sums[t];
        node.alives[t] = held;
      }
      leaveSummedFrame(engine, table, table.summedThrough);
      if (t == span.end) break;
    }
    startManagerFrame(engine, node, t);
    finishManagerFrame(engine, node, t);
  }
}

bool computeVoicesAhead(Engine& engine, const std::vector<const ManagerStep*>& group) {
  const Span span = engine.span;
  if (span.end - span.first < 2 || engine.reference || engine.program.readsVoice) return false;
  const std::int32_t last = clockOf(engine, span.end - 1);
  std::vector<VoiceAhead>& ahead = engine.voicesAhead;
  std::size_t count = 0;
  for (const ManagerStep* manager : group) {
    VoiceTable& table = voiceTableOf(*manager->node);
    const ManagerParams params{paramValue32(*manager->node)};
    // Arpeggiator releases must be known for the span.
    if (table.activeCount > 0 && params.arpMode() != 0 && table.arpAheadThrough < last) {
      return false;
    }
    count += static_cast<std::size_t>(table.activeCount);
  }
  if (ahead.size() < count) ahead.resize(count);
  // In the span's first frame the voices draw in the order in which the managers sum them.
  count = 0;
  for (const ManagerStep* manager : group) {
    VoiceTable& table = voiceTableOf(*manager->node);
    for (int i = table.activeCount - 1; i >= 0; --i) {
      Voice& voice = table.slots[table.activeList[i]];
      VoiceAhead& entry = ahead[count++];
      entry.voice = &voice;
      if (!countsDraws(engine, voice, entry)) return false;
    }
  }
  Voice* const savedVoice = engine.currentVoice;
  RandomState state = engine.randomState;
  count = 0;
  for (const ManagerStep* manager : group) {
    Node& node = *manager->node;
    VoiceTable& table = voiceTableOf(node);
    const VoiceManagerState& managerState = managerStateOf(node);
    const std::uint32_t releases = table.arpAheadThrough >= last ? table.arpReleases : 0;
    for (int i = table.activeCount - 1; i >= 0; --i) {
      VoiceAhead& entry = ahead[count++];
      Voice& voice = *entry.voice;
      const Program& program = voice.program->program;
      entry.tracked = fillTrack(voice, node, table, managerState, span, releases, entry.track);
      engine.currentVoice = &voice;
      engine.voiceTrack = entry.tracked ? &entry.track : nullptr;
      if (program.drawsLater) {
        // The sequencers' numbers are never used: they draw from scratch states here, and the
        // other steps move the cursors on for them.
        RandomState scratch[kPeriodFrames];
        engine.drawCursors = scratch;
        runStepList(engine, program.firstSteps, span);
        for (const Node* sequencer : program.sequencers) {
          for (int t = span.first; t < span.end; ++t) {
            if (anyBits(sequencer->alives[t])) ++entry.draws[t];
          }
        }
        countGatedDraws(program, span, entry.draws);
        entry.end = aliveInputEnd(*program.aliveSource, span);
      }
      entry.cursors[span.first] = state;
      skipDraws(state, entry.draws[span.first]);
      if (!program.drawsLater) {
        // Draws in the first frame at most: computed whole now.
        engine.drawCursors = entry.cursors;
        runVoice(engine, voice, span);
        voice.readyThrough = last;
        entry.end = rootEnd(voice, span);
      }
      engine.drawCursors = nullptr;
    }
  }
  // The later frames: each voice draws in its place among the voices still sounding, and a voice
  // that ends hands its place to the last of the manager's list. A manager none of whose voices
  // draws after the first frame takes no place in the order.
  std::vector<std::int32_t>& order = engine.voicesAheadOrder;
  order.resize(group.size() * (kMaxVoices + 1));
  count = 0;
  for (std::size_t m = 0; m < group.size(); ++m) {
    const int voices = voiceTableOf(*group[m]->node).activeCount;
    std::int32_t* list = &order[m * (kMaxVoices + 1)];
    bool drawing = false;
    for (int i = voices - 1; i >= 0; --i) {
      drawing = drawing || ahead[count].voice->program->program.drawsLater;
      list[1 + i] = static_cast<std::int32_t>(count++);
    }
    list[0] = drawing ? voices : 0;
  }
  for (int t = span.first; t < span.end; ++t) {
    for (std::size_t m = 0; m < group.size(); ++m) {
      std::int32_t* list = &order[m * (kMaxVoices + 1)];
      for (int i = list[0] - 1; i >= 0; --i) {
        VoiceAhead& entry = ahead[static_cast<std::size_t>(list[1 + i])];
        if (t > span.first) {
          entry.cursors[t] = state;
          skipDraws(state, entry.draws[t]);
        }
        if (entry.end != t) continue;
        --list[0];
        if (i != list[0]) list[1 + i] = list[1 + list[0]];
      }
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    VoiceAhead& entry = ahead[i];
    const Program& program = entry.voice->program->program;
    if (!program.drawsLater) continue;
    engine.currentVoice = entry.voice;
    engine.voiceTrack = entry.tracked ? &entry.track : nullptr;
    engine.drawCursors = entry.cursors;
    runStepList(engine, program.otherSteps, span);
    entry.voice->readyThrough = last;
  }
  engine.drawCursors = nullptr;
  engine.voiceTrack = nullptr;
  engine.currentVoice = savedVoice;
  engine.randomState = state;
  return true;
}

const ManagerRoutines kVoiceManagerRoutines{startManagerFrame, finishManagerFrame,
                                            computeVoicesAhead};

}  // namespace exemusic
