// Schedules and the pull: resolving a graph's tick order once, and running it.
#include "engine/schedule.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "engine/auto_off.h"
#include "engine/engine.h"
#include "engine/node_types.h"
#include "engine/voice_templates.h"

namespace exemusic {

namespace {

// Whether the pull tests the node's stamp before anything else (the types that compute on every
// call, and constants and AutoOffs, do not).
bool stampTested(const Node& node) {
  switch (kNodeTypes[static_cast<std::size_t>(node.type)].order) {
    case TickOrder::kConstant:
    case TickOrder::kUnticked:
    case TickOrder::kHeld:
    case TickOrder::kAutoOff:
      return false;
    case TickOrder::kInOrder:
    case TickOrder::kReversed:
    case TickOrder::kNoInputs:
    case TickOrder::kGate:
    case TickOrder::kManager:
      return true;
  }
  return true;
}

// Walks a graph below a root in the tick order of a frame-by-frame pull and records what that
// pull would do as steps. A node computed unconditionally earlier in the frame is only read
// again; one that an earlier step may or may not have computed (inside an AutoOff's region, below
// a gate, below a held draw) is pulled, stamp test and all, wherever it is met again.
class Compiler {
 public:
  Compiler(bool voiceProgram, Program& program) : voiceProgram_(voiceProgram), program_(program) {}

  void run(Node* root, const std::vector<Node*>& pulledGlobals) {
    for (Node* node : pulledGlobals) pulledGlobals_[node] = true;
    layers_.emplace_back();
    visit(root);
  }

 private:
  enum class Mark : std::uint8_t { kInProgress, kDone, kMaybe };

  void visit(Node* x) {
    if (isConstant(x)) return;
    const NodeTypeInfo& info = infoOf(*x);
    noteTraits(*x);
    if (voiceProgram_ && x->global != 0) {
      pullGlobal(x);
      return;
    }
    auto found = marks_.find(x);
    const bool marked = found != marks_.end();
    const Mark mark = marked ? found->second : Mark::kDone;
    if (marked && mark == Mark::kInProgress) {
      // A feedback path: the pull reads the node as it stood in the previous frame.
      program_.cyclic = true;
      return;
    }
    switch (info.order) {
      case TickOrder::kConstant:
        return;
      case TickOrder::kUnticked:
        emit(Step::kTickUnstamped, x);
        if (!isConstant(x->inputs[0])) program_.frameOnly = true;
        return;
      case TickOrder::kHeld:
        if (!isConstant(x->inputs[0])) {
          // Its input runs only until a value is held: only the pull knows when.
          emitPull(x);
          program_.frameOnly = true;
          markMaybe(x->inputs[0]);
          return;
        }
        emit(Step::kTickUnstamped, x);
        setMark(x, Mark::kDone);
        return;
      case TickOrder::kAutoOff:
        visitAutoOff(x, marked, mark);
        return;
      case TickOrder::kInOrder:
      case TickOrder::kReversed:
      case TickOrder::kNoInputs:
      case TickOrder::kGate:
      case TickOrder::kManager:
        break;
    }
    if (marked && mark == Mark::kDone) return;
    if (marked && mark == Mark::kMaybe) {
      emitPull(x);
      // Below a gate's own steps, it ran in the span's frames or in none, or frame by frame.
      if (gateMaybe_.count(x) == 0) program_.frameOnly = true;
      markComputed(x);
      return;
    }
    if (!voiceProgram_ && pulledGlobals_.count(x) != 0) {
      // A voice may already have computed it in this frame.
      noteTraitsBelow(x);
      emitPull(x);
      program_.frameOnly = true;
      markComputed(x);
      return;
    }
    setMark(x, Mark::kInProgress);
    const TickedInputs ticked = tickedInputs(info.order, x->inputCount);
    for (int k = 0; k < ticked.count; ++k) visit(x->inputs[ticked.at(k)]);
    if (info.order == TickOrder::kGate && voiceProgram_ && regions_.empty() && !inGate_ &&
        (isConstant(x->inputs[0]) || stampTested(*x->inputs[0]))) {
      visitGate(x);
      return;
    }
    if (info.order == TickOrder::kManager && feedsBackThroughVoices(*x)) program_.cyclic = true;
    if (info.order == TickOrder::kGate) {
      // The gate's tick pulls its signal, with the gate in progress but not stamped yet: a
      // signal that reaches the gate (or another node in progress) again is the pull's to run.
      std::unordered_set<Node*> seen;
      if (pullMeetsInProgress(x->inputs[0], seen)) program_.cyclic = true;
    }
    const int step = emit(Step::kTick, x);
    setMark(x, Mark::kDone);
    if (info.order == TickOrder::kGate) {
      program_.frameOnly = true;  // the gate pulls its signal in the frames it is open
      markMaybe(x->inputs[0]);
    }
    if (info.order == TickOrder::kManager) {
      int ready = -1;
      for (int k = 0; k < ticked.count; ++k) {
        auto input = stepOf_.find(x->inputs[ticked.at(k)]);
        if (input != stepOf_.end() && input->second > ready) ready = input->second;
      }
      program_.managers.push_back(ManagerStep{x, step, ready, regions_});
    }
  }

  // A voice's gate gets its signal's steps between a kGateEnter and its tick: at run time they run
  // for the whole span when the control is open in all of its frames, not at all when in none,
  // and frame by frame (with all later steps) otherwise. Gates within them keep to the pull, and
  // so does a gate whose signal has no stamp test (a RandomValue, an AutoOff): the gate's tick
  // pulls its signal again, and such a signal would run twice in the frame.
  void visitGate(Node* x) {
    const int enter = emit(Step::kGateEnter, x);
    inGate_ = true;
    layers_.emplace_back();
    visit(x->inputs[0]);
    for (Node* node : layers_.back()) {
      marks_[node] = Mark::kMaybe;
      gateMaybe_.insert(node);
    }
    layers_.pop_back();
    inGate_ = false;
    const int step = emit(Step::kTick, x);
    program_.steps[static_cast<std::size_t>(enter)].arg = step;
    setMark(x, Mark::kDone);
  }

  // The first occurrence enters the region below the AutoOff; later occurrences that it
  // dominates only add level updates to it (nothing reads the level in between).
  void visitAutoOff(Node* x, bool marked, Mark mark) {
    if (marked && mark == Mark::kDone) {
      program_.steps[static_cast<std::size_t>(autoOffTicks_[x])].arg += 1;
      return;
    }
    if ((marked && mark == Mark::kMaybe) || (!voiceProgram_ && pulledGlobals_.count(x) != 0)) {
      if (!marked) noteTraitsBelow(x);
      emitPull(x);
      program_.frameOnly = true;
      return;
    }
    const int enter = emit(Step::kAutoOffEnter, x);
    setMark(x, Mark::kInProgress);
    layers_.emplace_back();
    regions_.push_back(x);
    visit(x->inputs[0]);
    visit(x->inputs[1]);
    regions_.pop_back();
    // What ran inside the region ran only while the AutoOff was awake.
    for (Node* node : layers_.back()) {
      marks_[node] = Mark::kMaybe;
      gateMaybe_.erase(node);
    }
    layers_.pop_back();
    const int tick = emit(Step::kAutoOffTick, x, 1);
    autoOffTicks_[x] = tick;
    program_.steps[static_cast<std::size_t>(enter)].arg = tick + 1;
    setMark(x, Mark::kDone);
  }

  void pullGlobal(Node* x) {
    const TickOrder order = infoOf(*x).order;
    // Types without a stamp test compute on every call; the others once per frame.
    const bool everyCall =
        order == TickOrder::kUnticked || order == TickOrder::kHeld || order == TickOrder::kAutoOff;
    // Pulled before within an AutoOff's region or a gate's steps (marked maybe since), it may not
    // have run in the frame: pulled again.
    auto found = marks_.find(x);
    if (!everyCall && found != marks_.end() && found->second == Mark::kDone) return;
    emit(Step::kPull, x);
    if (found == marks_.end()) program_.globals.push_back(x);
    if (everyCall) program_.readsGlobals = true;
    setMark(x, Mark::kDone);
  }

  // A voice of the manager pulls a global that is in progress in this frame (the manager itself,
  // or a node on the way from the root to it): a feedback path through the voices.
  bool feedsBackThroughVoices(Node& manager) const {
    const TemplateInfo* info = voiceTableOf(manager).templateInfo;
    if (info == nullptr) return false;
    for (const auto& [node, mark] : marks_) {
      if (mark == Mark::kInProgress &&
          std::find(info->globalsReached.begin(), info->globalsReached.end(),
                    static_cast<std::uint32_t>(node->index)) != info->globalsReached.end()) {
        return true;
      }
    }
    return false;
  }

  // A step that pulls x, where the walk does not go below x. The pull stops at a node in progress
  // in the frame and reads it as it stood, but a node the walk has in progress has no stamp yet
  // when the steps run: a pull that would reach one (round a loop through a held draw's input, a
  // gate's signal or a global) leaves the graph to the pull from its root.
  void emitPull(Node* x) {
    emit(Step::kPull, x);
    std::unordered_set<Node*> seen;
    if (pullMeetsInProgress(x, seen)) program_.cyclic = true;
  }

  bool pullMeetsInProgress(Node* x, std::unordered_set<Node*>& seen) const {
    if (isConstant(x) || !seen.insert(x).second) return false;
    auto found = marks_.find(x);
    if (found != marks_.end()) {
      if (found->second == Mark::kInProgress) return true;
      // Computed in every frame before this step: the pull stops at its stamp.
      if (found->second == Mark::kDone && stampTested(*x)) return false;
    }
    if (voiceProgram_ && x->global != 0) return false;  // below it, globals alone
    const TickOrder order = infoOf(*x).order;
    if (order == TickOrder::kManager && feedsBackThroughVoices(*x)) return true;
    if (order == TickOrder::kUnticked) return false;  // its input is read, never pulled
    for (int i = 0; i < x->inputCount; ++i) {
      if (pullMeetsInProgress(x->inputs[i], seen)) return true;
    }
    return false;
  }

  // The traits of what a pull of x may run, where the walk does not go below x (a global that
  // the global graph pulls): a reader of the current voice or a draw there is the program's too.
  void noteTraitsBelow(Node* x) {
    std::unordered_set<Node*> seen;
    std::vector<Node*> stack{x};
    while (!stack.empty()) {
      Node* y = stack.back();
      stack.pop_back();
      if (isConstant(y) || !seen.insert(y).second) continue;
      noteTraits(*y);
      for (int i = 0; i < y->inputCount; ++i) stack.push_back(y->inputs[i]);
    }
  }

  // After a pull of x, x and whatever it ticks in every frame have run.
  void markComputed(Node* x) {
    if (isConstant(x) || (voiceProgram_ && x->global != 0)) return;
    auto found = marks_.find(x);
    if (found != marks_.end() && found->second != Mark::kMaybe) return;
    setMark(x, Mark::kDone);
    const TickedInputs ticked = tickedInputs(infoOf(*x).order, x->inputCount);
    for (int k = 0; k < ticked.count; ++k) markComputed(x->inputs[ticked.at(k)]);
  }

  // Everything below y that has not run yet may or may not run before it is met again.
  void markMaybe(Node* y) {
    if (isConstant(y)) return;
    noteTraits(*y);
    if (voiceProgram_ && y->global != 0) {
      program_.readsGlobals = true;
      return;
    }
    if (marks_.count(y) != 0) return;
    marks_[y] = Mark::kMaybe;
    gateMaybe_.erase(y);
    for (int i = 0; i < y->inputCount; ++i) markMaybe(y->inputs[i]);
  }

  void setMark(Node* x, Mark mark) {
    marks_[x] = mark;
    if (mark == Mark::kDone) layers_.back().push_back(x);
  }

  void noteTraits(Node& x) {
    const NodeTypeInfo& info = infoOf(x);
    program_.drawsRandom = program_.drawsRandom || info.drawsInAnyFrame();
    // A node drawing until it holds a value that the program may run, as a step or within a pull
    // (below a gate, a held draw or a pulled global). (A global one that a voice reaches makes
    // the voice read globals as they stand, which keeps it in the frame's order.)
    if (info.draws == Draws::kUntilHeld && !(voiceProgram_ && x.global != 0) &&
        std::find(program_.randomValues.begin(), program_.randomValues.end(), &x) ==
            program_.randomValues.end()) {
      program_.randomValues.push_back(&x);
    }
    // A global draws wherever any voice or the global graph happens to tick it first.
    if (voiceProgram_ && x.global != 0 && info.drawsInAnyFrame()) program_.countedDraws = false;
    if (info.readsVoice == kAlways) {
      program_.readsVoice = true;
    } else if (info.readsVoice != 0 && x.params != nullptr) {
      program_.readsVoice = program_.readsVoice || (x.params[0] & info.readsVoice) != 0;
    }
    // A voice inside a voice, or a level kept per call inside a voice: nothing but the
    // frame-by-frame order is safe there.
    if (voiceProgram_ && x.global == 0 &&
        (info.order == TickOrder::kManager || info.order == TickOrder::kAutoOff)) {
      program_.drawsRandom = true;
      program_.countedDraws = false;
    }
  }

  int emit(Step::Op op, Node* x, std::int32_t arg = 0) {
    program_.steps.push_back(Step{op, arg, x});
    const int step = static_cast<int>(program_.steps.size()) - 1;
    // Where the node's frames are computed last: its tick (stamped or not), a pull of it, or an
    // AutoOff's product with its level.
    if (op == Step::kTick || op == Step::kTickUnstamped || op == Step::kPull ||
        op == Step::kAutoOffTick) {
      stepOf_[x] = step;
    }
    return step;
  }

  const bool voiceProgram_;
  Program& program_;
  std::unordered_map<Node*, Mark> marks_;
  std::vector<std::vector<Node*>> layers_;  // nodes marked done, per region depth
  std::unordered_map<Node*, int> autoOffTicks_;
  std::unordered_map<Node*, int> stepOf_;  // each node's last step that computes its frames
  std::vector<Node*> regions_;             // the AutoOffs whose regions are being walked
  bool inGate_ = false;                    // walking a gate's signal
  std::unordered_set<Node*> gateMaybe_;    // maybe computed: below a gate's own steps only
  std::unordered_map<Node*, bool> pulledGlobals_;
};

}  // namespace

void compileProgram(Node* root, bool voiceProgram, const std::vector<Node*>& pulledGlobals,
                    Program& program) {
  program = Program{};
  Compiler(voiceProgram, program).run(root, pulledGlobals);
  for (const Step& step : program.steps) {
    if (step.op == Step::kAutoOffTick) program.autoOffs.push_back(guardOf(*step.node, step.arg));
  }
}

namespace {

// The gate's control over the span: open in every frame, in none, or in some.
enum class Opening { kAll, kNone, kSome };
Opening opening(const Node& gate, Span span) {
  const StereoPair* control = inputFrames(gate, 1);
  int open = 0;
  for (int t = span.first; t < span.end; ++t) open += gateOpen(control[t]) ? 1 : 0;
  if (open == span.end - span.first) return Opening::kAll;
  return open == 0 ? Opening::kNone : Opening::kSome;
}

template <bool Grouped>
void runStepRange(Engine& engine, const Step* steps, Span span, int from, int to,
                  const std::vector<const ManagerStep*>* group);

// Step i of a list over the span when it is not a tick; `next` counts the grouped managers
// passed. Returns the step to go on from (`to` when the rest of the range is done).
int otherStep(Engine& engine, const Step* steps, Span span, int i, int to, std::size_t& next) {
  const Step& step = steps[i];
  Node& x = *step.node;
  const std::int32_t last = clockOf(engine, span.end - 1);
  switch (step.op) {
    case Step::kTick:  // a grouped manager
      ++next;
      break;
    case Step::kTickUnstamped:  // runStepRange's own
      break;
    case Step::kPull:
      // Computed through the span already: every pull would stop at its stamp test.
      if (stampTested(x) && x.stamp >= last) {
        // Unless it is still in progress: a voice that pulls a global on a feedback path through
        // its manager reads the global as it stood, as a pull's reader would.
        if (x.lastRun < last) {
          for (int t = span.first; t < span.end; ++t) prepareInput(engine, &x, t);
        }
        break;
      }
      for (int t = span.first; t < span.end; ++t) {
        pull(engine, &x, t);
        prepareInput(engine, &x, t);
      }
      break;
    case Step::kAutoOffEnter:
      if (isAsleep(x)) {
        holdFrames(x, span);
        // Grouped managers are awake ones, so none is skipped here.
        return step.arg;
      }
      break;
    case Step::kAutoOffTick:
      if (engine.render.spanWise && x.global != 0 && span.end - span.first > 1) {
        // Awake at its region's entry, it stays awake through the span (spanWiseAllowed).
        tickAutoOff(engine, x, span);
        x.stamp = x.lastRun = last;
        engine.render.levelUpdates.push_back(LevelUpdates{&x, step.arg});
      } else {
        autoOffFrames(engine, x, span, step.arg);
      }
      break;
    case Step::kSkipDraws:
      // The drawer's alive pair marks the frames in which its pattern wrapped.
      for (int t = span.first; t < span.end; ++t) {
        if (anyBits(x.alives[t])) randomPair(drawState(engine, t));
      }
      break;
    case Step::kGateEnter:
      switch (opening(x, span)) {
        case Opening::kAll:
          break;
        case Opening::kNone:
          return step.arg;  // on to the gate's own tick
        case Opening::kSome:
          // Only voice programs have gate steps, and they have no grouped managers.
          for (int t = span.first; t < span.end; ++t) {
            runStepRange<false>(engine, steps, Span{t, t + 1}, i, to, nullptr);
          }
          return to;
      }
      break;
  }
  return i + 1;
}

// Steps [from, to) of a list over the span; with Grouped, a step of a grouped manager is
// skipped. Most steps are ticks: tested first, they cost one predictable branch, and the loop's
// few values stay in registers across the tick calls.
template <bool Grouped>
void runStepRange(Engine& engine, const Step* steps, Span span, int from, int to,
                  const std::vector<const ManagerStep*>* group) {
  const std::int32_t last = clockOf(engine, span.end - 1);
  std::size_t next = 0;  // the next grouped manager to skip
  int i = from;
  while (i < to) {
    const Step& step = steps[i];
    // Managers are stamped ticks, so an unstamped tick is never a grouped manager's step.
    if (step.op <= Step::kTickUnstamped &&
        (!Grouped || next >= group->size() || (*group)[next]->step != i)) {
      Node& x = *step.node;
      x.tick(engine, x, span);
      if (step.op == Step::kTick) x.stamp = last;
      x.lastRun = last;
      ++i;
    } else {
      i = otherStep(engine, steps, span, i, to, next);
    }
  }
}

}  // namespace

void runSteps(Engine& engine, const Program& program, Span span) {
  runStepRange<false>(engine, program.steps.data(), span, 0, static_cast<int>(program.steps.size()),
                      nullptr);
}

void runStepRange(Engine& engine, const Program& program, Span span, int from, int to,
                  const std::vector<const ManagerStep*>* skipped) {
  if (skipped == nullptr) {
    runStepRange<false>(engine, program.steps.data(), span, from, to, nullptr);
  } else {
    runStepRange<true>(engine, program.steps.data(), span, from, to, skipped);
  }
}

void runStepList(Engine& engine, const std::vector<Step>& steps, Span span) {
  runStepRange<false>(engine, steps.data(), span, 0, static_cast<int>(steps.size()), nullptr);
}

void runStepsFrameWise(Engine& engine, const Program& program, Span span) {
  for (int t = span.first; t < span.end; ++t) runSteps(engine, program, Span{t, t + 1});
}

void pullFrames(Engine& engine, Node* root, Span span) {
  for (int t = span.first; t < span.end; ++t) pull(engine, root, t);
}

void prepareInput(const Engine& engine, Node* y, int t) {
  if (isConstant(y) || y->lastRun >= clockOf(engine, t)) return;
  y->outs[t] = latestOut(*y);
  y->alives[t] = latestAlive(*y);
}

namespace {

// Whether a held node that is pulled again while it ticks its input in this frame has come
// round a loop of held nodes that are all ticking their inputs. A held node has no stamp test,
// so its stamp says only that: it holds the frame's clock while the node ticks its input. Pulled
// on, the node would go round that loop for ever; a loop through any other node ends at that
// node's stamp test and stays as it is.
bool closesHeldLoop(const Node& x, std::int32_t clock) {
  for (const Node* y = x.inputs[0];
       !isConstant(y) && infoOf(*y).order == TickOrder::kHeld && y->stamp == clock;
       y = y->inputs[0]) {
    if (y == &x) return true;
  }
  return false;
}

}  // namespace

void pull(Engine& engine, Node* node, int t) {
  if (node == nullptr) return;
  Node& x = *node;
  const std::int32_t clock = clockOf(engine, t);
  const Span frame{t, t + 1};
  switch (infoOf(x).order) {
    case TickOrder::kConstant:
      return;
    case TickOrder::kUnticked:
      x.tick(engine, x, frame);
      x.lastRun = clock;
      return;
    case TickOrder::kHeld:
      if (!anyBits(latestOut(x))) {
        // Met again through held nodes alone, it is still where it was: as on any other
        // feedback path, its reader takes its previous output.
        if (x.stamp == clock && closesHeldLoop(x, clock)) return;
        const std::int32_t stamp = x.stamp;
        x.stamp = clock;
        pull(engine, x.inputs[0], t);
        x.stamp = stamp;
        prepareInput(engine, x.inputs[0], t);
      }
      x.tick(engine, x, frame);
      x.lastRun = clock;
      return;
    case TickOrder::kAutoOff: {
      AutoOffState& s = stateOf<AutoOffState>(x);
      if (!anyBits(s.runMask)) {
        holdFrames(x, frame);
        return;
      }
      if (x.stamp < clock) {
        x.stamp = clock;
        pull(engine, x.inputs[0], t);
        pull(engine, x.inputs[1], t);
        prepareInput(engine, x.inputs[0], t);
        prepareInput(engine, x.inputs[1], t);
        tickAutoOff(engine, x, frame);
        x.lastRun = clock;
      }
      // In progress on a feedback path, the product stands as it was: the level sees that.
      updateLevel(s, latestOut(x));
      return;
    }
    case TickOrder::kInOrder:
    case TickOrder::kReversed:
    case TickOrder::kNoInputs:
    case TickOrder::kGate:
    case TickOrder::kManager:
      break;
  }
  if (x.stamp >= clock) return;
  x.stamp = clock;
  // Every input ticked first, then each made to read as it stands (an input still in progress
  // on a feedback path reads its previous frame); the order of the latter does not matter.
  const TickedInputs ticked = tickedInputs(infoOf(x).order, x.inputCount);
  for (int k = 0; k < ticked.count; ++k) pull(engine, x.inputs[ticked.at(k)], t);
  for (int k = 0; k < ticked.count; ++k) prepareInput(engine, x.inputs[ticked.at(k)], t);
  x.tick(engine, x, frame);
  x.lastRun = clock;
}

}  // namespace exemusic
