// Voice scheduling: how the render core runs a voice manager's voices. A manager's frame is its
// own work (note events, glide, arpeggio: the routines on its row of the type table) followed by
// its voices, run and summed here; over a span the voices may be computed ahead of their frames,
// and their draws from the shared random generator given the numbers that the frame-by-frame
// order gives them.
#pragma once

#include <vector>

#include "engine/engine.h"
#include "engine/schedule.h"

namespace exemusic {

// A voice instance's schedule: its steps, and what lets its draws be counted ahead.
void compileVoiceProgram(Node* root, Program& program);

// A manager's frame in two halves, for managers run together frame after frame: its work before
// the voices (and at a span's first frame, what lets its voices be computed ahead), then its
// voices summed.
void startManagerFrame(Engine& engine, Node& manager, int t);
void finishManagerFrame(Engine& engine, Node& manager, int t);

// After startManagerFrame of the span's first frame for every manager of the group: computes all
// of their voices for the whole span, giving each draw from the shared random generator the
// number the frame-by-frame order gives it, and leaves the generator where that order leaves it.
// False (nothing done) when some voice's draws or end cannot be known ahead.
bool computeVoicesAhead(Engine& engine, const std::vector<const ManagerStep*>& group);

// The global program's steps over the span, with the managers of `group` (in step order) run
// together frame after frame where the first of them stands.
void runStepsWithGroup(Engine& engine, const Program& program, Span span,
                       const std::vector<const ManagerStep*>& group);

}  // namespace exemusic
