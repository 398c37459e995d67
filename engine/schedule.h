// Schedules: a node graph resolved, once, into a flat list of steps in exactly the order in which
// a frame-by-frame pull from its root computes the nodes, and the pull itself, which stays the
// reference for every order a schedule keeps and the fallback for the graphs it cannot resolve.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/auto_off.h"
#include "engine/node.h"

namespace exemusic {

struct Engine;

struct Step {
  enum Op : std::uint8_t {
    kTick,           // the node's tick over the span; its stamp moves
    kTickUnstamped,  // the same for a type without a stamp test: it computes on every call
    kPull,           // a node that something may already have computed in this frame
    kAutoOffEnter,   // an asleep AutoOff holds its output and skips to step `arg`
    kAutoOffTick,    // the AutoOff's product and `arg` level updates per frame
    kSkipDraws,      // a wrap drawer computed earlier: the draw of each frame its pattern wrapped
    kGateEnter,      // a voice's GateSwitch: its signal's steps follow, up to its tick at `arg`
  };
  Op op;
  std::int32_t arg;
  Node* node;
};

// A voice manager of a schedule: its step, the last step that computes one of its inputs, and
// the AutoOffs whose regions hold it (it runs only while they are awake).
struct ManagerStep {
  Node* node;
  int step;
  int inputsReady;
  std::vector<Node*> autoOffs;
};

struct Program {
  std::vector<Step> steps;
  // The graph has a cycle: only the pull from the root computes it in the right order.
  bool cyclic = false;
  // Some step must see the frames one at a time (a pull, a gate, a scale read without a tick).
  bool frameOnly = false;
  // Some node may draw from the shared random generator in any frame it runs.
  bool drawsRandom = false;
  // Some node reads the current voice (meaningful for the global graph, outside every voice).
  bool readsVoice = false;
  // A voice's program pulls these globals in every frame...
  std::vector<Node*> globals;
  // ...and reaches others only in some frames or reads them as they stand.
  bool readsGlobals = false;
  std::vector<Node*> randomValues;  // drawing until they hold a value
  // A voice's draws can be counted ahead, each node's by the draw pattern of its type (Draws in
  // engine/node_types.h): every frame, at its first control frame, until it holds a value, or in
  // the frames in which its pattern wraps (when its draws never decide where the pattern goes).
  bool countedDraws = true;
  int everyFrameDraws = 0;  // draws in every frame
  std::vector<Node*> startDrawers;
  std::vector<Node*> wrapDrawers;
  // The voice's GateSwitches with steps of their own, and for each node drawing in every frame
  // that only they run, the set of them (bit g for gates[g]) any one of which runs it when open.
  std::vector<Node*> gates;
  std::vector<std::uint32_t> gatedDrawers;
  bool drawsLater = false;  // after the first frame
  // For a voice that draws after its first frame and whose root says by an input when the voice
  // ends: the steps behind that input, its wrap drawers and its gates' controls, which draw
  // nothing else, and the other steps, where each wrap drawer's step only moves the generator
  // on by its draws. Run in that order over a span, they tell when the voice ends and how often
  // it draws before anything else draws.
  Node* aliveSource = nullptr;
  std::vector<Step> firstSteps;
  std::vector<Step> otherSteps;
  std::vector<AutoOffGuard> autoOffs;
  std::vector<ManagerStep> managers;
};

// Resolves the graph below root. Nodes flagged `global` are globals: a voice's program pulls
// them (voice programs are compiled with voiceProgram set). A global graph pulls the nodes of
// pulledGlobals wherever it meets them, since voices may compute them first in a frame.
void compileProgram(Node* root, bool voiceProgram, const std::vector<Node*>& pulledGlobals,
                    Program& program);

// Runs the steps over the span: each step for all of the span's frames before the next step.
void runSteps(Engine& engine, const Program& program, Span span);
// Steps [from, to) of the program over the span, leaving out the steps of the `skipped` managers
// (in step order; null: none).
void runStepRange(Engine& engine, const Program& program, Span span, int from, int to,
                  const std::vector<const ManagerStep*>* skipped);
// Runs the steps frame after frame.
void runStepsFrameWise(Engine& engine, const Program& program, Span span);
// Runs a list of plain steps (ticks and pulls, no AutoOff) over the span, a step at a time.
void runStepList(Engine& engine, const std::vector<Step>& steps, Span span);

// The root's frames of the span by the pull (pulledFrameByFrame in engine/engine.h says when).
void pullFrames(Engine& engine, Node* root, Span span);

// The frame-by-frame pull of node x at period frame t: stamp test, the inputs in the type's
// order, then the node. Every order of the engine is defined by it.
void pull(Engine& engine, Node* x, int t);
// Makes input y's frame t hold what a reader sees of it now: its newest stored value when it has
// not run in frame t yet (a node still in progress on a feedback path reads as it stood).
void prepareInput(const Engine& engine, Node* y, int t);

// A voice instance's schedule and the per-voice nodes that it owns.
struct VoiceProgram {
  Program program;
  std::vector<Node*> nodes;
};

}  // namespace exemusic
