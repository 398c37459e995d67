// The voice manager's entries for its arpeggiator (voice release, the arpeggiator's step) and for
// the render core (a manager's frame in two halves, voices computed ahead over a span).
#pragma once

#include <vector>

#include "engine/engine.h"
#include "engine/voice.h"

namespace exemusic {

// A released voice sounds on with its gate closed until its sub-graph reports it finished.
inline void releaseVoice(Voice& voice) {
  voice.note = -1;
  voice.gate = pair(0.0);
}

// Runs once per manager frame, before the control-frame work, with that frame's step length
// control (input 3); may queue note-ons. True when the manager's voices are to be released in
// this frame (releaseArpVoices). Does nothing unless the manager's arpeggiator mode is set.
bool arpeggiatorStep(Engine& engine, Node& manager, ManagerParams params, StereoPair stepControl);

// Releases the manager's voices, sparing the glide voice while keys are held.
void releaseArpVoices(Node& manager);

// A manager's frame in two halves, for managers run together frame after frame: its work before
// the voices (note events, arpeggiator), then its voices summed.
void startManagerFrame(Engine& engine, Node& manager, int t);
void finishManagerFrame(Engine& engine, Node& manager, int t);

// After startManagerFrame of the span's first frame for every manager of the group: computes all
// of their voices for the whole span, giving each draw from the shared random generator the
// number the frame-by-frame order gives it, and leaves the generator where that order leaves it.
// False (nothing done) when some voice's draws or end cannot be known ahead.
bool computeVoicesAhead(Engine& engine, const std::vector<const ManagerStep*>& group);

}  // namespace exemusic
