// The one node type table: per type id its name, inputs, parameter words, the checks a song
// file must pass and the tick and init routines. Song validation, songkit and the engine all
// read it.
#pragma once

#include <cstdint>
#include <string>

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

struct NodeTypeInfo {
  const char* name;  // null: the id names no node type (nor has any routine)
  int inputs;        // kVariableInputs: 0 to 16
  int paramWords;
  TickFn tick;
  InitFn init;  // null: the type needs nothing before its first tick
  ParamCheck check;
  bool sampleSource;  // keeps the sample source fields at the start of its state
};

extern const NodeTypeInfo kNodeTypes[kNodeTypeCount];

inline const NodeTypeInfo* nodeTypeInfo(int id) {
  if (id < 0 || id >= kNodeTypeCount || kNodeTypes[id].name == nullptr) return nullptr;
  return &kNodeTypes[id];
}

// Routines of every node type; each family defines its own.
void tickOutput(Engine&, Node&);  // also Multiply
void tickAdd(Engine&, Node&);
void tickCrossfade(Engine&, Node&);
void tickMix(Engine&, Node&);  // also Sum
void tickNegate(Engine&, Node&);
void tickConstant(Engine&, Node&);
void tickAutoOff(Engine&, Node&);
void tickVoiceManager(Engine&, Node&);
void initVoiceManager(Engine&, Node&);  // also Reverb: the 314,880-byte buffer
void tickBiquad(Engine&, Node&);
void tickOnePole(Engine&, Node&);
void tickSvf(Engine&, Node&);
void tickFormant(Engine&, Node&);  // no init: builds its table in its first tick
void tickOscillator(Engine&, Node&);
void tickUnisonOscillator(Engine&, Node&);
void tickNoise(Engine&, Node&);
void tickRandomValue(Engine&, Node&);
void tickSampleGlide(Engine&, Node&);
void tickDelay(Engine&, Node&);
void tickEchoDelay(Engine&, Node&);
void initDelay(Engine&, Node&);  // also EchoDelay: the 2,822,400-byte line
void tickReverb(Engine&, Node&);
void tickCompressor(Engine&, Node&);
void tickEnvelopeFollower(Engine&, Node&);
void tickShaper(Engine&, Node&);
void tickDrive(Engine&, Node&);
void tickPan(Engine&, Node&);
void tickVoiceOut(Engine&, Node&);
void tickAdsr(Engine&, Node&);
void tickCompare(Engine&, Node&);
void tickAliveTest(Engine&, Node&);
void tickGateSwitch(Engine&, Node&);
void tickController(Engine&, Node&);
void tickTrigger(Engine&, Node&);
void tickTriggerSequencer(Engine&, Node&);
void tickVoiceParam(Engine&, Node&);  // types 65..70
void tickSamplePlayer(Engine&, Node&);
void tickGrainTable(Engine&, Node&);
void tickSpeech(Engine&, Node&);
void tickDlsWave(Engine&, Node&);

}  // namespace exemusic
