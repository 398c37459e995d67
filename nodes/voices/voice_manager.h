// What the voice manager and its arpeggiator share: a voice's release and the arpeggiator's step.
#pragma once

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

}  // namespace exemusic
