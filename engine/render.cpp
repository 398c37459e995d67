// The render loop.
#include "engine/render.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cstring>

#include "engine/engine.h"
#include "engine/sequencer.h"
#include "engine/voice_schedule.h"

namespace exemusic {

RenderModeScope::RenderModeScope() : saved_(_mm_getcsr() & ~0x3Fu) {
  _mm_setcsr(kRenderMxcsr);
}
RenderModeScope::~RenderModeScope() {
  _mm_setcsr(saved_);
}

void beginRender(Engine& engine) {
  SequenceHeader header = engine.song->header();
  engine.controllerTable[0] = pair(static_cast<double>(header.tempo));
  engine.tickUnit = header.framesPerTick;
  std::memset(engine.streamReadPos, 0, 4 * engine.streamCount);
  std::memset(engine.streamNextTime, 0xFF, 4 * engine.streamCount);
}

namespace {

// Whether the global graph may run a step at a time over the whole span: nothing in it depends
// on the order of frames across nodes, except the voices of managers that draw from the shared
// random generator (or reach globals that others reach too): those go to `group`, which runs frame
// after frame in the order of the managers, at the place of the first of them.
bool spanWiseAllowed(Engine& engine, std::vector<const ManagerStep*>& group) {
  const Program& program = engine.render.program;
  group.clear();
  if (program.frameOnly || program.drawsRandom || program.readsVoice) return false;
  // A RandomValue draws in every frame until it holds a value: its draws must keep their places
  // among the frame's other draws, and a second read in the frame draws again.
  for (const Node* value : program.randomValues) {
    if (!anyBits(latestOut(*value))) return false;
  }
  for (const AutoOffGuard& guard : program.autoOffs) {
    if (!isAsleep(*guard.node) && !autoOffStaysAwake(guard)) return false;
  }
  bool entangled = false;
  for (const ManagerStep& manager : program.managers) {
    bool awake = true;
    for (const Node* autoOff : manager.autoOffs) awake = awake && !isAsleep(*autoOff);
    const TemplateInfo& info = *voiceTableOf(*manager.node).templateInfo;
    if (!awake || (!info.entangled && !info.drawsAtStart)) continue;
    entangled = entangled || info.entangled;
    group.push_back(&manager);
  }
  // Draws at the first frame of new voices alone need no group.
  if (!entangled) group.clear();
  for (const ManagerStep* manager : group) {
    if (manager->inputsReady >= group.front()->step) return false;
  }
  return true;
}

// Which managers tick in every frame of the span: those that the global program ticks as
// steps of their own, outside every AutoOff region that may fall asleep within the span. A
// manager below a global gate, pulled where it is met again or pulled along a feedback cycle
// may be skipped in some frames, and computing its voices ahead would run them in those too.
void markManagersTickingThroughSpan(Engine& engine) {
  for (const auto& info : engine.render.templateInfos) info->ticksThroughSpan = false;
  const Program& program = engine.render.program;
  if (pulledFrameByFrame(engine, &program)) return;
  for (const ManagerStep& manager : program.managers) {
    bool through = true;
    for (const Node* autoOff : manager.autoOffs) {
      if (isAsleep(*autoOff)) continue;  // the manager does not tick at all
      for (const AutoOffGuard& guard : program.autoOffs) {
        if (guard.node == autoOff) through = through && autoOffStaysAwake(guard);
      }
    }
    voiceTableOf(*manager.node).templateInfo->ticksThroughSpan = through;
  }
}

// Computes the root's frames of a span within one control period.
void computeSpan(Engine& engine, Span span) {
  engine.render.span = span;
  markManagersTickingThroughSpan(engine);
  Node* root = engine.nodeTable[0];
  if (pulledFrameByFrame(engine, &engine.render.program)) {
    pullFrames(engine, root, span);
    return;
  }
  engine.render.spanWise =
      span.end - span.first > 1 && spanWiseAllowed(engine, engine.render.group);
  if (!engine.render.spanWise) {
    runStepsFrameWise(engine, engine.render.program, span);
  } else if (engine.render.group.empty()) {
    runSteps(engine, engine.render.program, span);
  } else {
    runStepsWithGroup(engine, engine.render.program, span, engine.render.group);
  }
  if (engine.render.spanWise) finishLevelUpdates(engine, span);
  engine.render.spanWise = false;
}

// Renders from the cursor on; the node records' out and alive pairs are left behind.
std::uint64_t renderSpans(Engine& engine, RenderCursor& cursor, float* out,
                          std::uint64_t maxFrames) {
  const std::uint32_t framesPerTick = engine.tickUnit;
  const std::int64_t totalFrames = engine.song->header().totalFrames;
  const Node* root = engine.nodeTable[0];
  std::uint64_t done = 0;
  while (done < maxFrames) {
    if (cursor.frameInTick == 0) {
      if (static_cast<std::int64_t>(cursor.tickStart) >= totalFrames) break;
      deliverEvents(engine, static_cast<std::uint32_t>(cursor.tickStart));
    }
    // A span ends with its control period, its tick (events arrive between ticks) or the call.
    const auto clock = static_cast<std::int32_t>(engine.sampleClock);
    const int first = periodIndex(clock);
    const std::uint64_t run =
        std::min<std::uint64_t>({static_cast<std::uint64_t>(kPeriodFrames - first),
                                 framesPerTick - cursor.frameInTick, maxFrames - done});
    const Span span{first, first + static_cast<int>(run)};
    engine.render.periodClock = clock - first;
    computeSpan(engine, span);
    if (!engine.render.reference) finishOwnedGlobals(engine);
    for (int t = span.first; t < span.end; ++t) {
      // Stored in the render mode, so both conversions truncate and flush to zero.
      out[0] = static_cast<float>(root->outs[t][0]);
      out[1] = static_cast<float>(root->outs[t][1]);
      out += 2;
    }
    engine.sampleClock += static_cast<std::uint32_t>(run);
    done += run;
    cursor.frameInTick += static_cast<std::uint32_t>(run);
    if (cursor.frameInTick == framesPerTick) {
      cursor.frameInTick = 0;
      cursor.tickStart += framesPerTick;
    }
  }
  return done;
}

}  // namespace

std::uint64_t renderFrames(Engine& engine, RenderCursor& cursor, float* out,
                           std::uint64_t maxFrames) {
  std::uint64_t done = renderSpans(engine, cursor, out, maxFrames);
  publishNodeOutputs(engine);
  return done;
}

void renderSong(Engine& engine, float* buffer) {
  engine.renderDone.store(false, std::memory_order_relaxed);
  {
    RenderModeScope mode;
    beginRender(engine);
    RenderCursor cursor;
    std::uint64_t stored = 0;
    for (;;) {
      std::uint64_t frames = renderSpans(engine, cursor, buffer + 2 * stored, engine.tickUnit);
      if (frames == 0) break;
      stored += frames;
      engine.renderedFrames.store(
          static_cast<std::uint32_t>(std::min<std::uint64_t>(stored, 0xFFFFFFFFu)),
          std::memory_order_release);
    }
    publishNodeOutputs(engine);
    engine.renderDone.store(true, std::memory_order_release);
  }
}

bool isRenderDone(const Engine& engine) {
  return engine.renderDone.load(std::memory_order_acquire);
}

}  // namespace exemusic
