// The live player: events onto the tick grid, the song's frames into the host's blocks.
#include "plugin/lv2/live_player.h"

#include <algorithm>

#include "engine/engine.h"
#include "engine/render.h"
#include "plugin/lv2/loaded_song.h"

namespace exemusic::lv2 {

LoadedSong* LivePlayer::swap(LoadedSong* song) {
  LoadedSong* old = song_;
  song_ = song;
  songFrames_ = 0;
  // Every song starts after the latency, so that the events of the half tick before its first
  // frame act on that frame.
  origin_ = position_ + latency();
  return old;
}

std::uint32_t LivePlayer::latency() const {
  return song_ == nullptr ? 0 : song_->engine->tickUnit / 2;
}

void LivePlayer::push(std::uint64_t hostFrame, const LiveEvent& event) {
  if (count_ == kQueueEvents) return;
  queue_[(head_ + count_++) % kQueueEvents] = {hostFrame, 0.0, event};
}

void LivePlayer::pushTempo(std::uint64_t hostFrame, double beatsPerMinute) {
  if (count_ == kQueueEvents || !(beatsPerMinute > 0.0)) return;
  queue_[(head_ + count_++) % kQueueEvents] = {hostFrame, beatsPerMinute, {}};
}

// At a tick's start, played at hostFrame: every event that came at or before it.
void LivePlayer::deliverDue(std::uint64_t hostFrame) {
  Engine& engine = *song_->engine;
  std::size_t n = 0;
  while (count_ > 0 && n < kTickEvents) {
    const Timed& timed = queue_[head_];
    if (timed.frame > hostFrame) break;
    if (timed.tempo > 0.0) {
      engine.controllerTable[0] = pair(timed.tempo);
    } else {
      batch_[n++] = timed.event;
    }
    head_ = (head_ + 1) % kQueueEvents;
    --count_;
  }
  deliverLiveEvents(engine, batch_.data(), n);
}

void LivePlayer::render(float* left, float* right, std::uint32_t n) {
  std::uint32_t i = 0;
  while (i < n) {
    const std::uint64_t host = position_ + i;
    if (song_ == nullptr || host < origin_) {
      const auto silent = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(n - i, song_ == nullptr ? n - i : origin_ - host));
      std::fill(left + i, left + i + silent, 0.0f);
      std::fill(right + i, right + i + silent, 0.0f);
      i += silent;
      continue;
    }
    Engine& engine = *song_->engine;
    RenderCursor& cursor = song_->cursor;
    const std::uint32_t tick = engine.tickUnit;
    const auto inTick = static_cast<std::uint32_t>(songFrames_ % tick);
    if (inTick == 0) {
      keepLiveClockInRange(engine, cursor);
      BlockPoolScope pool(song_->pool.get());
      deliverDue(host);
    }
    const std::uint32_t frames = std::min({n - i, tick - inTick, kChunk});
    std::uint64_t done;
    {
      // Voices take their blocks from the memory set aside for them, never from the heap.
      BlockPoolScope pool(song_->pool.get());
      RenderModeScope mode;
      done = renderFrames(engine, cursor, scratch_, frames);
    }
    for (std::uint32_t k = 0; k < done; ++k) {
      left[i + k] = scratch_[2 * k];
      right[i + k] = scratch_[2 * k + 1];
    }
    if (done == 0) {  // a song that ended after all: silence rather than a stall
      song_ = nullptr;
      continue;
    }
    songFrames_ += done;
    i += static_cast<std::uint32_t>(done);
  }
  position_ += n;
}

}  // namespace exemusic::lv2
