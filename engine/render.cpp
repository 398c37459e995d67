// The render loop.
#include "engine/render.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cstring>

#include "engine/engine.h"
#include "engine/sequencer.h"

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

std::uint64_t renderFrames(Engine& engine, RenderCursor& cursor, float* out,
                           std::uint64_t maxFrames) {
  const std::uint32_t framesPerTick = engine.tickUnit;
  const std::int64_t totalFrames = engine.song->header().totalFrames;
  Node* root = engine.nodeTable[0];
  std::uint64_t done = 0;
  while (done < maxFrames) {
    if (cursor.frameInTick == 0) {
      if (static_cast<std::int64_t>(cursor.tickStart) >= totalFrames) break;
      deliverEvents(engine, static_cast<std::uint32_t>(cursor.tickStart));
    }
    std::uint64_t run =
        std::min<std::uint64_t>(framesPerTick - cursor.frameInTick, maxFrames - done);
    for (std::uint64_t f = 0; f < run; ++f) {
      tickNode(engine, root);
      // Stored in the render mode, so both conversions truncate and flush to zero.
      out[0] = static_cast<float>(root->out[0]);
      out[1] = static_cast<float>(root->out[1]);
      out += 2;
      ++engine.sampleClock;
    }
    done += run;
    cursor.frameInTick += static_cast<std::uint32_t>(run);
    if (cursor.frameInTick == framesPerTick) {
      cursor.frameInTick = 0;
      cursor.tickStart += framesPerTick;
    }
  }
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
      std::uint64_t frames = renderFrames(engine, cursor, buffer + 2 * stored, engine.tickUnit);
      if (frames == 0) break;
      stored += frames;
      engine.renderedFrames.store(
          static_cast<std::uint32_t>(std::min<std::uint64_t>(stored, 0xFFFFFFFFu)),
          std::memory_order_release);
    }
    engine.renderDone.store(true, std::memory_order_release);
  }
}

bool isRenderDone(const Engine& engine) {
  return engine.renderDone.load(std::memory_order_acquire);
}

}  // namespace exemusic
