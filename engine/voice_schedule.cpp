// Voice scheduling: a manager's voices run, summed and computed ahead, and a voice program's draws
// counted.
#include "engine/voice_schedule.h"

#include <unordered_map>
#include <unordered_set>

#include "engine/node_types.h"
#include "engine/voice_pairs.h"
#include "engine/voice_templates.h"

namespace exemusic {

namespace {

const ManagerRoutines& routinesOf(const Node& manager) {
  return *infoOf(manager).manager;
}

// Whether the node draws from the shared random generator in the given pattern (its parameter
// bits allowing).
bool drawsAs(const Node& x, Draws when) {
  const NodeTypeInfo& info = infoOf(x);
  if (info.draws != when || when == Draws::kNever) return false;
  return info.drawsWithBits == kAlways ||
         (x.params != nullptr && (x.params[0] & info.drawsWithBits) != 0);
}
bool drawsAtAll(const Node& x) {
  return drawsAs(x, infoOf(x).draws);
}

// Counts a voice's draws: where each node that draws in every frame may run (its own step, or a
// pull of a node above it, each either in every frame or below a gate), and what else draws once
// or when a pattern wraps. Returns the gate whose steps each step is among (-1 for none).
std::vector<int> countDraws(Program& program) {
  const std::vector<Step>& steps = program.steps;
  std::vector<int> gateOf(steps.size(), -1);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].op != Step::kGateEnter) continue;
    for (int j = static_cast<int>(i) + 1; j < steps[i].arg; ++j) {
      gateOf[static_cast<std::size_t>(j)] = static_cast<int>(program.gates.size());
    }
    program.gates.push_back(steps[i].node);
  }
  if (program.gates.size() > 32) program.countedDraws = false;
  struct Sites {
    bool always = false;
    std::uint32_t gates = 0;
  };
  std::unordered_map<Node*, Sites> everyFrame;
  for (std::size_t i = 0; i < steps.size() && program.countedDraws; ++i) {
    const Step& step = steps[i];
    Node& x = *step.node;
    if (x.global != 0 || step.op == Step::kGateEnter) continue;
    const bool onWrap = drawsAs(x, Draws::kOnWrap);
    const bool atStart = drawsAs(x, Draws::kAtStart);
    if (step.op != Step::kTick && step.op != Step::kTickUnstamped && step.op != Step::kPull) {
      program.countedDraws = false;
    } else if (onWrap || atStart || drawsAs(x, Draws::kUntilHeld)) {
      // These must run in every frame, and a pattern's wraps only count when its draws never
      // choose its frames.
      if (gateOf[i] >= 0 || (onWrap && !infoOf(x).drawTest(x))) program.countedDraws = false;
      if (onWrap) program.wrapDrawers.push_back(&x);
      if (atStart) program.startDrawers.push_back(&x);
    } else if (drawsAs(x, Draws::kEveryFrame) || step.op == Step::kPull) {
      std::unordered_set<Node*> reached;
      collectNodesBelow(&x, false, reached);
      for (Node* node : reached) {
        if (!drawsAs(*node, Draws::kEveryFrame) || node->global != 0) continue;
        Sites& sites = everyFrame[node];
        if (gateOf[i] < 0) {
          sites.always = true;
        } else {
          sites.gates |= std::uint32_t{1} << gateOf[i];
        }
      }
    }
  }
  for (const auto& [node, sites] : everyFrame) {
    if (sites.always) {
      ++program.everyFrameDraws;
    } else {
      program.gatedDrawers.push_back(sites.gates);
    }
  }
  return gateOf;
}

// Counts a voice's draws, so that they can be given their numbers ahead of the frame-by-frame
// order; for a voice that draws after its first frame, splits off the steps behind its alive
// input, its wrap drawers and its gates' controls, when none of them is below a gate or draws
// but a wrap drawer.
void prepareDrawsAhead(Node* root, Program& program) {
  const std::vector<int> gateOf = countDraws(program);
  program.drawsLater =
      program.everyFrameDraws > 0 || !program.wrapDrawers.empty() || !program.gatedDrawers.empty();
  const int aliveInput = infoOf(*root).aliveInput;
  if (!program.countedDraws || !program.drawsLater || aliveInput < 0) return;
  std::unordered_set<Node*> first;
  collectNodesBelow(root->inputs[aliveInput], false, first);
  for (Node* drawer : program.wrapDrawers) collectNodesBelow(drawer, false, first);
  for (Node* gate : program.gates) collectNodesBelow(gate->inputs[1], false, first);
  // Those steps run with scratch generator states: only a wrap drawer's draws may be among
  // them, as their numbers are never used.
  for (const Node* x : first) {
    if (infoOf(*x).order == TickOrder::kGate || (drawsAtAll(*x) && !drawsAs(*x, Draws::kOnWrap))) {
      return;
    }
  }
  const std::vector<Step>& steps = program.steps;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (first.count(steps[i].node) != 0 && gateOf[i] >= 0) return;
  }
  std::vector<int> otherIndex(steps.size(), -1);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    if (first.count(step.node) == 0) {
      otherIndex[i] = static_cast<int>(program.otherSteps.size());
      program.otherSteps.push_back(step);
      continue;
    }
    program.firstSteps.push_back(step);
    if (drawsAs(*step.node, Draws::kOnWrap)) {
      program.otherSteps.push_back(Step{Step::kSkipDraws, 0, step.node});
    }
  }
  // A gate's steps stay together among the others: only its tick's place moves.
  for (Step& step : program.otherSteps) {
    if (step.op == Step::kGateEnter) step.arg = otherIndex[static_cast<std::size_t>(step.arg)];
  }
  program.aliveSource = root->inputs[aliveInput];
}

}  // namespace

void compileVoiceProgram(Node* root, Program& program) {
  compileProgram(root, true, {}, program);
  if (!program.cyclic && !program.frameOnly) prepareDrawsAhead(root, program);
}

namespace {

// Whether frame t is the first of a span in which the manager ticks in every frame: only then may
// it work out the rest of the span now.
bool startsSpanTickedThrough(const Engine& engine, const VoiceTable& table, int t) {
  return t == engine.render.span.first && engine.render.span.end - t > 1 &&
         !engine.render.reference && table.templateInfo != nullptr &&
         table.templateInfo->ticksThroughSpan;
}

// Whether every global the voice's program pulls is computed through the span.
bool globalsComputed(const Engine& engine, const Program& program) {
  const std::int32_t last = clockOf(engine, engine.render.span.end - 1);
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
  if (engine.render.reference || engine.render.program.readsVoice || voice.program == nullptr)
    return false;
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
      voiceTableOf(manager).arpAheadThrough < clockOf(engine, engine.render.span.end - 1)) {
    return false;
  }
  // The pitch offset of later frames: known when constant, or when the global graph has
  // already computed the whole span.
  return engine.render.spanWise || isConstant(manager.inputs[1]);
}

void runVoice(Engine& engine, Voice& voice, Span span) {
  if (pulledFrameByFrame(engine, voice.program == nullptr ? nullptr : &voice.program->program)) {
    pullFrames(engine, voice.root, span);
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
bool fillTrack(Voice& voice, Node& manager, Span span, std::uint32_t releases, VoiceTrack& track) {
  const auto pitchVoice = routinesOf(manager).pitchVoice;
  const StereoPair* pitchOffset = inputFrames(manager, 1);
  if (&voice != voiceTableOf(manager).glideVoice && isConstant(manager.inputs[1]) &&
      releases == 0 && !anyBits(voice.trigger)) {
    pitchVoice(voice, manager, pitchOffset[span.first]);
    return false;
  }
  StereoPair gate = voice.gate;
  for (int t = span.first; t < span.end; ++t) {
    pitchVoice(voice, manager, pitchOffset[t]);
    if ((releases >> t) & 1) gate = pair(0.0);
    track.pitchedIncrement[t] = voice.pitchedIncrement;
    track.pitchedNote[t] = voice.pitchedNote;
    track.trigger[t] = t == span.first ? voice.trigger : pair(0.0);
    track.gate[t] = gate;
  }
  return true;
}

// Computes the voice for the rest of the span at once.
void computeAhead(Engine& engine, Voice& voice, Node& manager, Span span, std::uint32_t releases) {
  VoiceTrack track;
  const bool tracked = fillTrack(voice, manager, span, releases, track);
  engine.render.voiceTrack = tracked ? &track : nullptr;
  runVoice(engine, voice, span);
  engine.render.voiceTrack = nullptr;
  voice.readyThrough = clockOf(engine, span.end - 1);
}

// A voice later in the summing order (entry i of the active list) when it can be computed ahead
// together with `voice`, which is computed ahead, their programs run side by side (neither pulled
// frame by frame); else null.
Voice* pairPartner(const Engine& engine, const Node& manager, VoiceTable& table, const Voice& voice,
                   int i, std::int32_t clock) {
  if (!engine.render.pairVoices || i < 0 || pulledFrameByFrame(engine, &voice.program->program)) {
    return nullptr;
  }
  Voice& partner = table.slots[table.activeList[i]];
  if (partner.readyThrough >= clock || !computesAhead(engine, manager, partner) ||
      pulledFrameByFrame(engine, &partner.program->program)) {
    return nullptr;
  }
  return &partner;
}

// computeAhead for two voices at once where their programs are alike. Computing the second
// before the first's frame is summed changes nothing the first reads: a voice computed ahead
// draws nothing and reads only globals computed through the span.
void computeAheadPair(Engine& engine, Voice& voice, Voice& partner, Node& manager, Span span,
                      std::uint32_t releases) {
  VoiceTrack tracks[2];
  const VoiceRun runs[2] = {
      {&voice, fillTrack(voice, manager, span, releases, tracks[0]) ? &tracks[0] : nullptr},
      {&partner, fillTrack(partner, manager, span, releases, tracks[1]) ? &tracks[1] : nullptr}};
  if (!runVoicePair(engine, runs, span)) {
    for (const VoiceRun& run : runs) {
      useVoice(engine, run);
      runVoice(engine, *run.voice, span);
    }
  }
  useVoice(engine, VoiceRun{&voice, nullptr});
  voice.readyThrough = partner.readyThrough = clockOf(engine, span.end - 1);
}

// computeAheadPair for four voices: `voice`, its partner and the next two in the summing order
// (entries i - 2 and i - 3 of the active list) when those can join them too; false, with nothing
// done, when they cannot.
bool computeAheadFour(Engine& engine, Node& manager, VoiceTable& table, Voice& voice,
                      Voice& partner, int i, std::int32_t clock, Span span,
                      std::uint32_t releases) {
  Voice* third = pairPartner(engine, manager, table, voice, i - 2, clock);
  Voice* fourth =
      third != nullptr ? pairPartner(engine, manager, table, voice, i - 3, clock) : nullptr;
  if (fourth == nullptr) return false;
  Voice* const voices[4] = {&voice, &partner, third, fourth};
  VoiceTrack tracks[4];
  VoiceRun runs[4] = {};
  for (int v = 0; v < 4; ++v) {
    Voice& each = *voices[v];
    runs[v] = {&each, fillTrack(each, manager, span, releases, tracks[v]) ? &tracks[v] : nullptr};
  }
  if (!runVoiceQuad(engine, runs, span)) {
    for (const VoiceRun& run : runs) {
      useVoice(engine, run);
      runVoice(engine, *run.voice, span);
    }
  }
  useVoice(engine, VoiceRun{&voice, nullptr});
  for (Voice* each : voices) each->readyThrough = clockOf(engine, span.end - 1);
  return true;
}

// After the span's first frame: when every voice is computed through the span and none ends
// before its last frame, the list stays as it is until then, so the sums of the frames in between
// can be taken now, each frame's in one pass over the voices in the list's order (the sum in a
// register), checking as it goes that every voice is still alive.
void sumAhead(const Engine& engine, VoiceTable& table, int first) {
  const Span span = engine.render.span;
  const std::int32_t last = clockOf(engine, span.end - 1);
  const int through = span.end - 2;  // the last frame summed ahead
  if (through <= first) return;
  const Node* roots[kMaxVoices];
  const int count = table.activeCount;
  bool reported = true;
  for (int i = 0; i < count; ++i) {
    const Voice& voice = table.slots[table.activeList[count - 1 - i]];
    if (voice.readyThrough < last) return;
    roots[i] = voice.root;
    reported = reported && voice.aliveThrough >= last;
  }
  if (reported) {
    // Every voice's root reported it alive through the span: no checks. (Only paired and quad
    // ticks report, and they run only where the processor has AVX.)
    const Span frames{first + 1, through + 1};
    if (engine.render.quadVoices) {
      sumFramesByFour(roots, count, frames, table.sums);
    } else {
      sumFramesByTwo(roots, count, frames, table.sums);
    }
    table.summedThrough = clockOf(engine, through);
    return;
  }
  for (int t = first + 1; t <= through; ++t) {
    // Each sum starts from 0.0 as the frame's does (0.0 + -0.0 is 0.0).
    StereoPair sum = pair(0.0);
    for (int i = 0; i < count; ++i) {
      if (!anyBits(roots[i]->alives[t])) return;
      sum = sum + roots[i]->outs[t];
    }
    table.sums[t] = sum;
  }
  table.summedThrough = clockOf(engine, through);
}

// What summing the voices of a frame summed ahead (clock value `clock`) would have left behind.
void leaveSummedFrame(Engine& engine, VoiceTable& table, std::int32_t clock) {
  if (table.activeCount == 0) return;
  if (!engine.render.reference) table.templateInfo->lastVoiceClock = clock;
  engine.render.currentVoice = &table.slots[table.activeList[0]];
}

// Every voice's frame t, summed from the end of the active list, so the entry moved into a
// freed place was already ticked.
StereoPair sumVoices(Engine& engine, Node& manager, VoiceTable& table, int t) {
  const std::int32_t clock = clockOf(engine, t);
  if (table.summedThrough >= clock) {
    leaveSummedFrame(engine, table, clock);
    return table.sums[t];
  }
  const StereoPair* pitchOffset = inputFrames(manager, 1);
  const bool spanStart = startsSpanTickedThrough(engine, table, t);
  const std::uint32_t releases = table.arpAheadThrough >= clock ? table.arpReleases : 0;
  // Only spans computed ahead read it.
  if (table.activeCount > 0 && !engine.render.reference) table.templateInfo->lastVoiceClock = clock;
  StereoPair sum = pair(0.0);
  for (int i = table.activeCount - 1; i >= 0; --i) {
    Voice& voice = table.slots[table.activeList[i]];
    engine.render.currentVoice = &voice;
    Node* root = voice.root;
    if (voice.readyThrough < clock) {
      if (spanStart && computesAhead(engine, manager, voice)) {
        const Span rest{t, engine.render.span.end};
        if (Voice* partner = pairPartner(engine, manager, table, voice, i - 1, clock)) {
          if (!engine.render.quadVoices || i < 3 ||
              !computeAheadFour(engine, manager, table, voice, *partner, i, clock, rest,
                                releases)) {
            computeAheadPair(engine, voice, *partner, manager, rest, releases);
          }
        } else {
          computeAhead(engine, voice, manager, rest, releases);
        }
      } else {
        routinesOf(manager).pitchVoice(voice, manager, pitchOffset[t]);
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
  if (spanStart && !engine.render.reference) sumAhead(engine, table, t);
  return sum;
}

// At the first frame of a span, after its own arpeggiator step: works out the arpeggiator's
// steps for the rest of the span, so that voices can be computed ahead with their gates. Nothing
// but the manager's own voices sees those steps, and the held keys cannot change in a span.
void stepArpeggioAhead(Engine& engine, Node& manager, VoiceTable& table) {
  const Span span = engine.render.span;
  const bool known = engine.render.spanWise || isConstant(manager.inputs[3]);
  const ManagerParams params{paramValue32(manager)};
  if (params.arpMode() == 0 || span.end - span.first < 2 || table.glideVoice != nullptr || !known ||
      engine.render.reference) {
    return;
  }
  const auto arpeggiatorStep = routinesOf(manager).arpeggiatorStep;
  const StereoPair* arpStep = inputFrames(manager, 3);
  table.arpReleases = 0;
  for (int t = span.first + 1; t < span.end; ++t) {
    if (arpeggiatorStep(engine, manager, params, arpStep[t])) table.arpReleases |= 1u << t;
  }
  table.arpAheadThrough = clockOf(engine, span.end - 1);
}

}  // namespace

void startManagerFrame(Engine& engine, Node& manager, int t) {
  routinesOf(manager).beginFrame(engine, manager, t);
  VoiceTable& table = voiceTableOf(manager);
  if (table.activeCount > 0 && startsSpanTickedThrough(engine, table, t)) {
    stepArpeggioAhead(engine, manager, table);
    computeOwnedGlobals(engine, templateInfoOf(engine, manager));
  }
}

void finishManagerFrame(Engine& engine, Node& manager, int t) {
  VoiceTable& table = voiceTableOf(manager);
  manager.outs[t] = sumVoices(engine, manager, table, t);
  manager.alives[t] = pair(table.heldCount > 0 ? 1.0 : 0.0);
}

void tickVoiceManager(Engine& engine, Node& node, Span span) {
  VoiceTable& table = voiceTableOf(node);
  const ManagerParams params{paramValue32(node)};
  for (int t = span.first; t < span.end; ++t) {
    // Frames whose sums were taken ahead, with nothing to do before them: copied.
    if (t > engine.render.span.first && table.summedThrough >= clockOf(engine, t) &&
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
  const Span span = engine.render.span;
  for (int t = span.first; t < span.end; ++t) ahead.draws[t] = program.everyFrameDraws;
  for (const Node* value : program.randomValues) {
    if (anyBits(latestOut(*value))) continue;
    // It draws in its first tick, and must hold what it drew for the draws to be counted.
    if (!infoOf(*value).drawTest(*value)) return false;
    ++ahead.draws[span.first];
  }
  if (span.first == 0) {
    // Draws taken at the node's first control frame.
    for (Node* drawer : program.startDrawers) {
      const NodeTypeInfo& info = infoOf(*drawer);
      if (!info.drawTest(*drawer)) ahead.draws[0] += info.drawCount;
    }
  }
  return true;
}

// A node below gates that draws in every frame draws in the frames in which one of them is open.
void countGatedDraws(const Program& program, Span span, int* draws) {
  if (program.gatedDrawers.empty()) return;
  for (int t = span.first; t < span.end; ++t) {
    std::uint32_t open = 0;
    for (std::size_t g = 0; g < program.gates.size(); ++g) {
      if (gateOpen(inputFrames(*program.gates[g], 1)[t])) open |= std::uint32_t{1} << g;
    }
    for (std::uint32_t gates : program.gatedDrawers) draws[t] += (gates & open) != 0 ? 1 : 0;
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

// The same from the alive input of the root alone: the root takes a lane as alive when it is not
// equal to 0 (a NaN keeps the voice).
int aliveInputEnd(const Node& aliveSource, Span span) {
  for (int t = span.first; t < span.end; ++t) {
    if (!anyLane(aliveSource.outs[t] != pair(0.0))) return t;
  }
  return span.end;
}

// Voices of one manager that draw nothing in the span, computed through it side by side where
// their programs run alike (four at a time, else in pairs; one at a time where they differ). They
// read no generator state, so computing them after the manager's other voices have taken their
// draws changes nothing.
void computeQuietVoices(Engine& engine, VoiceAhead* const* quiet, int count, Span span) {
  auto runOf = [](const VoiceAhead& entry) {
    return VoiceRun{entry.voice, entry.tracked ? &entry.track : nullptr};
  };
  for (int q = 0; q < count;) {
    if (engine.render.quadVoices && count - q >= 4) {
      const VoiceRun runs[4] = {runOf(*quiet[q]), runOf(*quiet[q + 1]), runOf(*quiet[q + 2]),
                                runOf(*quiet[q + 3])};
      if (runVoiceQuad(engine, runs, span)) {
        q += 4;
        continue;
      }
    }
    if (count - q >= 2) {
      const VoiceRun runs[2] = {runOf(*quiet[q]), runOf(*quiet[q + 1])};
      if (runVoicePair(engine, runs, span)) {
        q += 2;
        continue;
      }
    }
    useVoice(engine, runOf(*quiet[q]));
    runVoice(engine, *quiet[q]->voice, span);
    ++q;
  }
  const std::int32_t last = clockOf(engine, span.end - 1);
  for (int q = 0; q < count; ++q) {
    quiet[q]->voice->readyThrough = last;
    quiet[q]->end = rootEnd(*quiet[q]->voice, span);
  }
}

}  // namespace

bool computeVoicesAhead(Engine& engine, const std::vector<const ManagerStep*>& group) {
  const Span span = engine.render.span;
  if (span.end - span.first < 2 || engine.render.reference || engine.render.program.readsVoice)
    return false;
  const std::int32_t last = clockOf(engine, span.end - 1);
  std::vector<VoiceAhead>& ahead = engine.render.voicesAhead;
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
  Voice* const savedVoice = engine.render.currentVoice;
  RandomState state = engine.randomState;
  count = 0;
  for (const ManagerStep* manager : group) {
    Node& node = *manager->node;
    VoiceTable& table = voiceTableOf(node);
    const std::uint32_t releases = table.arpAheadThrough >= last ? table.arpReleases : 0;
    VoiceAhead* quiet[kMaxVoices];
    int quietCount = 0;
    for (int i = table.activeCount - 1; i >= 0; --i) {
      VoiceAhead& entry = ahead[count++];
      Voice& voice = *entry.voice;
      const Program& program = voice.program->program;
      entry.tracked = fillTrack(voice, node, span, releases, entry.track);
      engine.render.currentVoice = &voice;
      engine.render.voiceTrack = entry.tracked ? &entry.track : nullptr;
      if (program.drawsLater) {
        // The wrap drawers' numbers are never used: they draw from scratch states here, and the
        // other steps move the cursors on for them.
        RandomState scratch[kPeriodFrames];
        engine.render.drawCursors = scratch;
        runStepList(engine, program.firstSteps, span);
        for (const Node* drawer : program.wrapDrawers) {
          for (int t = span.first; t < span.end; ++t) {
            if (anyBits(drawer->alives[t])) ++entry.draws[t];
          }
        }
        countGatedDraws(program, span, entry.draws);
        entry.end = aliveInputEnd(*program.aliveSource, span);
      }
      entry.cursors[span.first] = state;
      skipDraws(state, entry.draws[span.first]);
      if (!program.drawsLater && entry.draws[span.first] == 0 && engine.render.pairVoices &&
          !pulledFrameByFrame(engine, &program)) {
        quiet[quietCount++] = &entry;
      } else if (!program.drawsLater) {
        // Draws in the first frame at most: computed whole now.
        engine.render.drawCursors = entry.cursors;
        runVoice(engine, voice, span);
        voice.readyThrough = last;
        entry.end = rootEnd(voice, span);
      }
      engine.render.drawCursors = nullptr;
    }
    computeQuietVoices(engine, quiet, quietCount, span);
  }
  // The later frames: each voice draws in its place among the voices still sounding, and a voice
  // that ends hands its place to the last of the manager's list. A manager none of whose voices
  // draws after the first frame takes no place in the order.
  std::vector<std::int32_t>& order = engine.render.voicesAheadOrder;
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
    engine.render.currentVoice = entry.voice;
    engine.render.voiceTrack = entry.tracked ? &entry.track : nullptr;
    engine.render.drawCursors = entry.cursors;
    runStepList(engine, program.otherSteps, span);
    entry.voice->readyThrough = last;
  }
  engine.render.drawCursors = nullptr;
  engine.render.voiceTrack = nullptr;
  engine.render.currentVoice = savedVoice;
  engine.randomState = state;
  return true;
}

void runStepsWithGroup(Engine& engine, const Program& program, Span span,
                       const std::vector<const ManagerStep*>& group) {
  const int where = group.front()->step;
  runStepRange(engine, program, span, 0, where, nullptr);
  // In the first frame, every manager takes its note events before any voice runs (no voice
  // draws or reads anything they change), so that all voices are known before any is computed
  // ahead.
  for (const ManagerStep* manager : group) startManagerFrame(engine, *manager->node, span.first);
  if (computeVoicesAhead(engine, group)) {
    // Every voice is computed and none draws any more: each manager finishes the span on its own.
    for (const ManagerStep* manager : group) {
      Node& x = *manager->node;
      finishManagerFrame(engine, x, span.first);
      x.tick(engine, x,
             Span{span.first + 1, span.end});  // spans computed ahead have two frames or more
      x.stamp = x.lastRun = clockOf(engine, span.end - 1);
    }
  } else {
    for (int t = span.first; t < span.end; ++t) {
      for (const ManagerStep* manager : group) {
        Node& x = *manager->node;
        if (t > span.first) startManagerFrame(engine, x, t);
        finishManagerFrame(engine, x, t);
        x.stamp = x.lastRun = clockOf(engine, t);
      }
    }
  }
  runStepRange(engine, program, span, where, static_cast<int>(program.steps.size()), &group);
}

}  // namespace exemusic
