// The one node type table: per type id its name, inputs, parameter words, the checks a song
// file must pass and the tick and init routines. Song validation, songkit and the engine all
// read it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "engine/layouts/voices.h"
#include "engine/node.h"

namespace exemusic {

inline constexpr int kNodeTypeCount = 71;
inline constexpr int kVariableInputs = -1;

namespace type {
enum : int {
  kOutput = 0,
  kAutoOff = 1,
  kMix = 2,
  kVoiceManager = 3,
  kVoiceOut = 4,
  kAdsr = 5,
  kOscillator = 6,
  kUnisonOscillator = 7,
  kNoise = 8,
  kBiquad = 9,
  kOnePole = 10,
  kShaper = 12,
  kPan = 13,
  kMultiply = 15,
  kAdd = 17,
  kCrossfade = 20,
  kSum = 21,
  kEnvelopeFollower = 23,
  kCompare = 25,
  kAliveTest = 27,
  kGateSwitch = 28,
  kController = 29,
  kDrive = 30,
  kDelay = 32,
  kEchoDelay = 33,
  kRandomValue = 35,
  kReverb = 36,
  kCompressor = 38,
  kTrigger = 39,
  kTriggerSequencer = 40,
  kSamplePlayer = 42,
  kSvf = 43,
  kNegate = 45,
  kSpeech = 50,
  kDlsWave = 52,
  kSampleGlide = 55,
  kGrainTable = 56,
  kFormant = 57,
  kConstant = 64,
  kVoicePitchedIncrement = 65,
  kVoicePitchedNote = 66,
  kVoiceVelocity = 67,
  kVoiceTrigger = 68,
  kVoiceGate = 69,
  kVoiceReserved = 70,
};
}  // namespace type

// Facts about a song that parameter checks need.
struct ParamContext {
  std::uint32_t patternCount;
};

// Returns an empty string when the parameter words are acceptable, else what is wrong.
using ParamCheck = std::string (*)(const std::uint16_t* params, const ParamContext& context);

// Which inputs a type ticks in a frame, in what order and when: what a pull does before the
// type's own tick routine runs, and what a schedule resolves once.
enum class TickOrder : std::uint8_t {
  kInOrder,   // stamp test, then inputs 0, 1, ... in index order
  kReversed,  // stamp test, then the last input first, down to input 0
  kNoInputs,  // stamp test only
  kConstant,  // nothing at all: not even the stamp moves
  kUnticked,  // no stamp test; input 0 is read as it stands and never ticked
  kGate,      // stamp test, input 1; input 0 only in the frames in which input 1 is high
  kAutoOff,   // asleep: nothing; awake: a stamped product, then a level update on every call
  kHeld,      // no stamp test; input 0 ticked and a value drawn until one is held
  kManager,   // stamp test, inputs 1, 2 and 3; the voices from inside the tick
};

// The inputs that a node of this order ticks in every frame in which it runs, before its own
// tick routine, in the order it ticks them: input `at(k)` for k below `count`. The pull, the
// schedule's compiler and its marks all take them from here. What an order ticks only at times
// (a gate's signal, a held value's input, an AutoOff's region) or never (an unticked node's
// input, read as it stands) is not listed: those orders are handled on their own.
struct TickedInputs {
  int first;
  int count;
  int step;
  constexpr int at(int k) const { return first + k * step; }
};
constexpr TickedInputs tickedInputs(TickOrder order, int inputCount) {
  switch (order) {
    case TickOrder::kInOrder:
      return {0, inputCount, 1};
    case TickOrder::kReversed:
      return {inputCount - 1, inputCount, -1};
    case TickOrder::kGate:
      return {1, inputCount > 1 ? 1 : 0, 1};
    case TickOrder::kManager:
      return {1, inputCount < 4 ? (inputCount > 1 ? inputCount - 1 : 0) : 3, 1};
    case TickOrder::kNoInputs:
    case TickOrder::kConstant:
    case TickOrder::kUnticked:
    case TickOrder::kHeld:
    case TickOrder::kAutoOff:
      return {0, 0, 1};
  }
  return {0, 0, 1};
}

// Parameter bits (of word 0) that stand for "always", whatever the word holds.
inline constexpr std::uint16_t kAlways = 0xFFFF;

struct Voice;

// What a voice manager does for the render core, which runs its voices (engine/voice_schedule.h):
// its work in a frame before its voices run (held keys, the arpeggiator's step, and on the
// control frame its note events), a voice's pitch for the frame about to run (glide, pitch
// offset and factor), and the arpeggiator's step alone for one frame, with that frame's step
// length control (true when the manager's voices are released in it), which the core takes
// ahead for a span.
struct ManagerRoutines {
  void (*beginFrame)(Engine& engine, Node& manager, int t);
  void (*pitchVoice)(Voice& voice, Node& manager, StereoPair pitchOffset);
  bool (*arpeggiatorStep)(Engine& engine, Node& manager, layout::ManagerParams params,
                          StereoPair stepControl);
};

// When a type draws from the shared random generator, so that a voice's draws can be counted
// before they are taken.
enum class Draws : std::uint8_t {
  kNever,
  kEveryFrame,  // one draw in every frame it runs
  kAtStart,     // drawCount draws at its first control frame
  kOnWrap,      // one draw in each frame in which its pattern wraps, which its alive pair marks
  kUntilHeld,   // one draw per frame until it holds a drawn value
};

struct NodeTypeInfo {
  const char* name = nullptr;  // null: the id names no node type (nor has any routine)
  int inputs = 0;              // kVariableInputs: 0 to 16
  int paramWords = 0;
  TickFn tick = nullptr;
  InitFn init = nullptr;  // null: the type needs nothing before its first tick
  ParamCheck check = nullptr;
  bool sampleSource = false;  // keeps the sample source fields at the start of its state
  // Takes its source from the node at input 0 when its word's low bits say so (otherwise from
  // a sample slot).
  bool sourceFromInput = false;
  bool takesText = false;  // its extra data is a NUL-terminated text
  // Its frames and state stay as they are once taken in its first tick (a fixed wave).
  bool fixedOnceTaken = false;
  bool buildsInFirstTick = false;  // allocates and fills a table of its own in its first tick
  TickOrder order = TickOrder::kInOrder;
  std::uint16_t readsVoice = 0;  // the parameter bits (of word 0) with which it reads the voice
  Draws draws = Draws::kNever;
  std::uint16_t drawsWithBits = kAlways;  // the parameter bits (of word 0) with which it draws
  int drawCount = 1;                      // kAtStart: how many
  // What counting its draws needs to know of a node as it stands. kAtStart: it has taken its
  // draws. kOnWrap: its draws only move the generator on (no number decides where its pattern
  // goes). kUntilHeld: its next draw is held for good.
  bool (*drawTest)(const Node& node) = nullptr;
  // The root of a voice whose alive input says when the voice ends: the input's index, else -1.
  int aliveInput = -1;
  const ManagerRoutines* manager = nullptr;  // a voice manager's

  // May draw from the shared random generator in any frame it runs.
  constexpr bool drawsInAnyFrame() const {
    return draws == Draws::kEveryFrame || draws == Draws::kOnWrap;
  }
};

extern const std::array<NodeTypeInfo, kNodeTypeCount> kNodeTypes;

inline const NodeTypeInfo* nodeTypeInfo(int id) {
  if (id < 0 || id >= kNodeTypeCount || kNodeTypes[id].name == nullptr) return nullptr;
  return &kNodeTypes[id];
}

// The row of a node's type (a node exists only for a type with a row).
inline const NodeTypeInfo& infoOf(const Node& node) {
  return kNodeTypes[static_cast<std::size_t>(node.type)];
}

// An input that holds one value in every frame: a Constant node, or none at all.
inline bool isConstant(const Node* node) {
  return node == nullptr || infoOf(*node).order == TickOrder::kConstant;
}

// Routines of every node type; each family defines its own.
void tickOutput(Engine&, Node&, Span);
void tickMultiply(Engine&, Node&, Span);
void tickAdd(Engine&, Node&, Span);
void tickCrossfade(Engine&, Node&, Span);
void tickMix(Engine&, Node&, Span);
void tickSum(Engine&, Node&, Span);
void tickNegate(Engine&, Node&, Span);
void tickConstant(Engine&, Node&, Span);
void tickAutoOff(Engine&, Node&, Span);       // the product only (engine/auto_off.h has the rest)
void tickVoiceManager(Engine&, Node&, Span);  // the render core's (engine/voice_schedule.cpp)
void initVoiceManager(Engine&, Node&);
extern const ManagerRoutines kVoiceManagerRoutines;
void tickBiquad(Engine&, Node&, Span);
void tickOnePole(Engine&, Node&, Span);
void tickSvf(Engine&, Node&, Span);
void tickFormant(Engine&, Node&, Span);
void tickOscillator(Engine&, Node&, Span);
void tickUnisonOscillator(Engine&, Node&, Span);
void tickNoise(Engine&, Node&, Span);
void tickRandomValue(Engine&, Node&, Span);
bool randomValueHoldsNextDraw(const Node&);
bool unisonPhasesDrawn(const Node&);
void tickSampleGlide(Engine&, Node&, Span);
void tickDelay(Engine&, Node&, Span);
void tickEchoDelay(Engine&, Node&, Span);
void tickReverb(Engine&, Node&, Span);
void initReverb(Engine&, Node&);
void tickCompressor(Engine&, Node&, Span);
void tickEnvelopeFollower(Engine&, Node&, Span);
void tickShaper(Engine&, Node&, Span);
void tickDrive(Engine&, Node&, Span);
void tickPan(Engine&, Node&, Span);
void tickVoiceOut(Engine&, Node&, Span);
void tickAdsr(Engine&, Node&, Span);
void tickCompare(Engine&, Node&, Span);
void tickAliveTest(Engine&, Node&, Span);
void tickGateSwitch(Engine&, Node&, Span);
// A GateSwitch runs its signal's sub-graph in the frames in which this holds of its control.
inline bool gateOpen(StereoPair control) {
  return anyLane(control >= pair(0.5));
}
void tickController(Engine&, Node&, Span);
void tickTrigger(Engine&, Node&, Span);
void tickTriggerSequencer(Engine&, Node&, Span);
bool sequencerNeverJumps(const Node&);
void tickVoicePitchedIncrement(Engine&, Node&, Span);
void tickVoicePitchedNote(Engine&, Node&, Span);
void tickVoiceVelocity(Engine&, Node&, Span);
void tickVoiceTrigger(Engine&, Node&, Span);
void tickVoiceGate(Engine&, Node&, Span);
void tickVoiceReserved(Engine&, Node&, Span);
void tickSamplePlayer(Engine&, Node&, Span);
void tickGrainTable(Engine&, Node&, Span);
void tickSpeech(Engine&, Node&, Span);
void tickDlsWave(Engine&, Node&, Span);

}  // namespace exemusic
