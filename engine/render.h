// The render loop: ticks of framesPerTick frames, events delivered at each tick's start,
// the root ticked once per frame and stored as two truncated singles.
#pragma once

#include <cstdint>

namespace exemusic {

struct Engine;

// Holds the rendering floating-point mode on this thread: exceptions masked, flush-to-zero,
// denormals-are-zero, rounding toward zero. The previous mode comes back at scope exit.
class RenderModeScope {
 public:
  RenderModeScope();
  ~RenderModeScope();
  RenderModeScope(const RenderModeScope&) = delete;
  RenderModeScope& operator=(const RenderModeScope&) = delete;

 private:
  std::uint32_t saved_;
};

inline constexpr std::uint32_t kRenderMxcsr = 0xFFC0;

// Where a render stands: the current tick's start frame and the frames done within it.
struct RenderCursor {
  std::uint64_t tickStart = 0;
  std::uint32_t frameInTick = 0;
};

// Writes the tempo into the controller table, sets the tick unit and resets the sequencer.
void beginRender(Engine& engine);

// Renders up to maxFrames frames from the cursor on, as interleaved float stereo; stops at
// the end of the song's last tick. Needs a RenderModeScope. Returns the frames written.
std::uint64_t renderFrames(Engine& engine, RenderCursor& cursor, float* out,
                           std::uint64_t maxFrames);

// The render thread's whole job: every tick of the song into buffer, which must hold
// renderedFrameCount frames. Publishes the frames stored after each tick and, at the end,
// renderDone.
void renderSong(Engine& engine, float* buffer);
bool isRenderDone(const Engine& engine);

}  // namespace exemusic
