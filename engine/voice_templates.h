// What a voice manager knows of its template, so that its voices can leave the frame-by-frame
// order: whether anything in the template ties them to that order (a draw from the shared random
// generator in any frame, a global that others reach too), and the globals that only its voices
// reach, which it may compute for a whole span before the voices need them.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/node.h"
#include "engine/schedule.h"

namespace exemusic {

struct Engine;

struct SavedNode {
  std::int32_t stamp;
  std::int32_t lastRun;
  // The newest stored pairs, which a span computed ahead may overwrite: what a reader of the node
  // as it stands sees, and what a node that continues from its own output (an EnvelopeFollower)
  // starts from.
  StereoPair latestOut;
  StereoPair latestAlive;
  alignas(16) std::byte state[sizeof(Node::state)];
};

// A global that only one manager's voices reach, every frame they run: the manager computes it
// for a whole span at once, and if its voices stop before the span ends, sets it back and computes
// it again for the frames in which they ran.
struct ManagerOwnedGlobal {
  std::uint32_t index = 0;   // its description
  bool scheduled = false;    // program and nodes are built (the node exists once a voice made it)
  Program program;           // its graph, a step at a time over a span
  std::vector<Node*> nodes;  // the nodes below it with state to set back
  std::vector<SavedNode> saved;
};

// One per manager, built once from the descriptions (lastVoiceClock aside).
struct TemplateInfo {
  // Voices of this template depend on the order of frames across the graph.
  bool entangled = true;
  // New voices draw from the shared random generator in their first frame (random start phases).
  bool drawsAtStart = true;
  std::vector<ManagerOwnedGlobal> ownedGlobals;
  // The node index of every global the template reaches and of everything below those: a voice
  // may pull any of them.
  std::vector<std::uint32_t> globalsReached;
  // The clock value of the last frame in which the manager ticked a voice.
  std::int32_t lastVoiceClock = 0;
  // The manager is sure to tick in every frame of the span being rendered, so its first frame
  // may compute its voices, arpeggiator steps and owned globals for the rest of the span.
  // Set by the render loop for each span; a manager that a gate or a pull may skip in some
  // frames keeps to the frame it is ticked for.
  bool ticksThroughSpan = false;
};

// An owned global computed for the span being rendered, and the manager that owns it.
struct OwnedGlobalInFlight {
  TemplateInfo* info;
  ManagerOwnedGlobal* global;
};

// Builds the template infos of the managers in the global graph and the list of globals that
// voices may compute before the global graph does; before the global graph is scheduled.
void surveyTemplates(Engine& engine);
// The template info of a manager created after initialisation (reached only from a template): its
// voices keep to the frame-by-frame order.
TemplateInfo& templateInfoOf(Engine& engine, Node& manager);

// At the first frame of a span with voices: computes the manager's owned globals for the span.
void computeOwnedGlobals(Engine& engine, TemplateInfo& info);
// After the span: sets back and recomputes the owned globals of managers whose voices stopped
// early.
void finishOwnedGlobals(Engine& engine);

}  // namespace exemusic
