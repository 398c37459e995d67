// Control logic on signals, lane by lane with 1.0 as true: Compare, GateSwitch and Trigger.
#include "engine/engine.h"
#include "engine/node_types.h"

namespace exemusic {

namespace {
constexpr double kHigh = 0.5;  // a lane is high when 0.5 <= value
}

// Modes 0..2 are false for a NaN lane, mode 3 true.
void tickCompare(Engine& engine, Node& node) {
  if (alreadyTicked(engine, node)) return;
  tickInputs(engine, node, 2);
  const StereoPair& a = inputOut(node, 0);
  const StereoPair& b = inputOut(node, 1);
  LaneMask holds;
  switch (node.params[0]) {
    case 0:
      holds = a > b;
      break;
    case 1:
      holds = a >= b;
      break;
    case 2:
      holds = a == b;
      break;
    case 3:
      holds = a != b;
      break;
    default:
      holds = LaneMask{0, 0};
      break;  // song validation admits no other mode
  }
  node.out = truthPair(holds);
}

// The signal's sub-graph runs only while the control is high in either lane; a low lane of the
// control does not mute its lane.
void tickGateSwitch(Engine& engine, Node& node) {
  if (alreadyTicked(engine, node)) return;
  tickInput(engine, node, 1);
  if (anyLane(inputOut(node, 1) >= pair(kHigh))) {
    tickInput(engine, node, 0);
    node.out = inputOut(node, 0);
  } else {
    node.out = pair(0.0);
  }
}

// Fires for one frame when the input turns high; a NaN input neither fires nor re-arms.
void tickTrigger(Engine& engine, Node& node) {
  if (alreadyTicked(engine, node)) return;
  tickInput(engine, node, 0);
  StereoPair& armed = stateOf<StereoPair>(node);
  const StereoPair& in = inputOut(node, 0);
  const LaneMask fire = (armed == pair(0.0)) & (in >= pair(kHigh));
  armed = select(fire, pair(1.0), armed);
  node.out = truthPair(fire);
  armed = select(in < pair(kHigh), pair(0.0), armed);
}

}  // namespace exemusic
