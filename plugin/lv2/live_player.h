// Plays a loaded song live in host-sized blocks: queues the events received with the host frame
// they came at, delivers each at the start of the first tick that plays at or after it, and
// renders the engine half a tick behind the host so that, once a host compensates the reported
// latency, every event lands on the tick nearest to it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/live.h"

namespace exemusic::lv2 {

struct LoadedSong;

class LivePlayer {
 public:
  // The events held between their arrival and their tick; more are dropped.
  static constexpr std::size_t kQueueEvents = 8192;
  // Events delivered at one tick's start; the rest wait for the next tick.
  static constexpr std::size_t kTickEvents = 512;

  // Plays `song` from now on: its first frame goes out after the latency. Returns the song
  // played so far.
  LoadedSong* swap(LoadedSong* song);
  LoadedSong* song() const { return song_; }

  // Frames between an event's arrival and its sound, when it comes at a tick: half a tick.
  std::uint32_t latency() const;

  void push(std::uint64_t hostFrame, const LiveEvent& event);
  void pushTempo(std::uint64_t hostFrame, double beatsPerMinute);

  // The next n host frames into two channels. Allocates nothing.
  void render(float* left, float* right, std::uint32_t n);
  std::uint64_t position() const { return position_; }

 private:
  struct Timed {
    std::uint64_t frame;
    double tempo;  // > 0: a tempo change, not an event
    LiveEvent event;
  };
  void deliverDue(std::uint64_t hostFrame);

  LoadedSong* song_ = nullptr;
  std::uint64_t position_ = 0;    // host frames rendered
  std::uint64_t origin_ = 0;      // the host frame at which the song's first frame plays
  std::uint64_t songFrames_ = 0;  // the song's frames rendered
  std::array<Timed, kQueueEvents> queue_{};
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  std::array<LiveEvent, kTickEvents> batch_{};
  static constexpr std::uint32_t kChunk = 256;
  float scratch_[2 * kChunk] = {};
};

}  // namespace exemusic::lv2
