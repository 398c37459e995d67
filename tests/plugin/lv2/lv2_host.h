// A small LV2 host on lilv for the plugin's tests: loads the bundle from the build tree by its
// URI, gives the plugin urid:map, a worker run on the host's thread between blocks and a log
// that keeps what it is told, feeds MIDI through the control port in blocks of any length and
// collects both outputs.
#pragma once

#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/log/log.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace exemusic::testing {

// Drives one plugin instance in a fixed cycle: startControl opens an event sequence in the control
// buffer, chooseSong or play appends events, finishControl closes it, and runBlock runs the plugin
// and then empties the worker's queues. LilvWorldFixture owns the lilv world and must outlive a
// PluginHost made from it. PluginHost keeps the port buffers and the running frame count
// position_, which play uses to turn absolute MIDI frames into offsets within a block. UridMap
// gives the host's forge and the plugin the same ids.
inline constexpr const char* kPluginUri = "urn:exemusic:instrument";
inline constexpr const char* kSongParameter = "urn:exemusic:instrument#song";

// A MIDI message at a host frame (counted from the instance's first frame).
struct Midi {
  std::uint64_t frame;
  std::array<std::uint8_t, 3> bytes;
};

// Counted around run() by the test program's allocation functions (malloc_count.cpp).
struct AllocationCount {
  // Zeroes the process-wide count, so start/stop pairs must not nest: an inner start would discard
  // what the outer one had counted.
  static void start();
  static std::size_t stop();  // calls of malloc, calloc, realloc, free and the aligned ones
};

class UridMap {
 public:
  LV2_URID map(const char* uri) {
    // The size is read before the insertion, so ids run 1, 2, 3 and id n sits at uris_[n - 1]. 0
    // stays free, as LV2 reserves it for "no URID". A known URI keeps its first id.
    auto [it, added] = ids_.emplace(uri, static_cast<LV2_URID>(ids_.size() + 1));
    if (added) uris_.push_back(it->first);
    return it->second;
  }
  const char* unmap(LV2_URID id) const {
    return id >= 1 && id <= uris_.size() ? uris_[id - 1].c_str() : nullptr;
  }
  LV2_URID_Map* feature() { return &map_; }
  LV2_URID_Unmap* unmapFeature() { return &unmap_; }

 private:
  static LV2_URID mapFn(LV2_URID_Map_Handle h, const char* uri) {
    return static_cast<UridMap*>(h)->map(uri);
  }
  static const char* unmapFn(LV2_URID_Unmap_Handle h, LV2_URID id) {
    return static_cast<UridMap*>(h)->unmap(id);
  }
  std::map<std::string, LV2_URID> ids_;
  std::vector<std::string> uris_;
  LV2_URID_Map map_{this, mapFn};
  LV2_URID_Unmap unmap_{this, unmapFn};
};

class LilvWorldFixture {
 public:
  LilvWorldFixture() : world_(lilv_world_new()) {
    // The closing slash matters: lilv takes a bundle's URI as a directory and resolves the
    // manifest against it.
    LilvNode* bundle = lilv_new_file_uri(world_, nullptr, EXEMUSIC_LV2_BUNDLE "/");
    lilv_world_load_bundle(world_, bundle);
    lilv_node_free(bundle);
    LilvNode* uri = lilv_new_uri(world_, kPluginUri);
    // The plugin belongs to the world and is not freed here. It is null when the world has no
    // plugin of that URI.
    plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), uri);
    lilv_node_free(uri);
  }
  ~LilvWorldFixture() { lilv_world_free(world_); }
  LilvWorld* world() const { return world_; }
  const LilvPlugin* plugin() const { return plugin_; }

 private:
  LilvWorld* world_;
  const LilvPlugin* plugin_ = nullptr;
};

class PluginHost {
 public:
  static constexpr std::size_t kAtomBytes = 1 << 16;
  // Upper limit for block lengths given to play, which does not check them: left_ and right_ hold
  // this many frames.
  static constexpr std::uint32_t kMaxBlock = 8192;

  PluginHost(const LilvWorldFixture& lilv, double rate = 44100.0) : lilv_(lilv) {
    features_ = {&mapFeature_, &unmapFeature_, &scheduleFeature_, &logFeature_, nullptr};
    instance_ = lilv_plugin_instantiate(lilv.plugin(), rate, features_.data());
    // A failed instantiation leaves no ports connected; ok() then returns false and the destructor
    // has nothing to release. Check ok() before running anything.
    if (instance_ == nullptr) return;
    worker_ = static_cast<const LV2_Worker_Interface*>(
        lilv_instance_get_extension_data(instance_, LV2_WORKER__interface));
    lv2_atom_forge_init(&forge_, urids_.feature());
    // Sized once, before the ports are connected: the plugin keeps these addresses, so a later
    // resize would leave it with dangling pointers.
    control_.resize(kAtomBytes / 8);
    notify_.resize(kAtomBytes / 8);
    left_.resize(kMaxBlock);
    right_.resize(kMaxBlock);
    lilv_instance_connect_port(instance_, 0, control_.data());
    lilv_instance_connect_port(instance_, 1, notify_.data());
    lilv_instance_connect_port(instance_, 2, left_.data());
    lilv_instance_connect_port(instance_, 3, right_.data());
    lilv_instance_connect_port(instance_, 4, &latency_);
    lilv_instance_activate(instance_);
  }
  ~PluginHost() {
    if (instance_ == nullptr) return;
    lilv_instance_deactivate(instance_);
    lilv_instance_free(instance_);
  }
  // The features hold pointers to this object and its members, and the plugin holds its buffers'
  // addresses, so a copy would still refer to the original.
  PluginHost(const PluginHost&) = delete;
  PluginHost& operator=(const PluginHost&) = delete;

  bool ok() const { return instance_ != nullptr; }
  LilvInstance* instance() { return instance_; }
  UridMap& urids() { return urids_; }
  const LV2_Feature* const* features() const { return features_.data(); }
  const std::vector<std::string>& log() const { return log_; }
  float latency() const { return latency_; }
  std::uint64_t position() const { return position_; }

  // Asks for a song file through the song parameter (patch:Set, as a host's file chooser
  // does), in a block of no frames; the worker loads it before the next block.
  void chooseSong(const std::string& path) {
    startControl();
    LV2_Atom_Forge_Frame frame;
    // Each event in a sequence is a time stamp followed by its atom, so this must come before the
    // object.
    lv2_atom_forge_frame_time(&forge_, 0);
    lv2_atom_forge_object(&forge_, &frame, 0, urids_.map(LV2_PATCH__Set));
    lv2_atom_forge_key(&forge_, urids_.map(LV2_PATCH__property));
    lv2_atom_forge_urid(&forge_, urids_.map(kSongParameter));
    lv2_atom_forge_key(&forge_, urids_.map(LV2_PATCH__value));
    lv2_atom_forge_path(&forge_, path.c_str(), static_cast<std::uint32_t>(path.size()));
    // Frames close in reverse order: the object here, then the sequence in finishControl.
    lv2_atom_forge_pop(&forge_, &frame);
    finishControl();
    // With no frames, position_ stays put and later MIDI keeps its timing. Tempi queued by tempoAt
    // are not sent here; they wait for the first block of the next play.
    runBlock(0, false);
  }

  // The host's tempo at a frame of the next block.
  void tempoAt(std::uint32_t offset, float bpm) { tempi_.push_back({offset, bpm}); }

  // Runs blocks of the given lengths (repeated) until `frames` frames are done, sending each
  // message in the block that holds its frame. Returns the interleaved output.
  std::vector<float> play(const std::vector<Midi>& midi, std::uint64_t frames,
                          const std::vector<std::uint32_t>& blocks, bool countAllocations = false) {
    std::vector<float> out;
    out.reserve(2 * frames);
    // Messages must be sorted by frame. A caller may pass the same list again: after 2560 frames,
    // the next call resumes at the first message at frame 2560 or later.
    std::size_t next = 0;
    while (next < midi.size() && midi[next].frame < position_) ++next;  // sent before
    std::size_t b = 0;
    const std::uint64_t end = position_ + frames;
    while (position_ < end) {
      // The last block is cut to fit: 100 frames in blocks of 64 run as 64 and 36. The pattern
      // restarts with each call, and must be non-empty with at least one non-zero length, or the
      // loop could not finish.
      const auto n = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(blocks[b++ % blocks.size()], end - position_));
      startControl();
      // Tempi precede the block's MIDI in the sequence, which LV2 wants in time order, so their
      // offsets should not be later than its first message.
      for (const auto& [offset, bpm] : tempi_) {
        LV2_Atom_Forge_Frame frame;
        lv2_atom_forge_frame_time(&forge_, offset);
        lv2_atom_forge_object(&forge_, &frame, 0, urids_.map(LV2_TIME__Position));
        lv2_atom_forge_key(&forge_, urids_.map(LV2_TIME__beatsPerMinute));
        lv2_atom_forge_float(&forge_, bpm);
        lv2_atom_forge_pop(&forge_, &frame);
      }
      tempi_.clear();
      while (next < midi.size() && midi[next].frame < position_ + n) {
        // With blocks of 64, a message at frame 100 goes into the second block at offset 100 - 64
        // = 36.
        lv2_atom_forge_frame_time(&forge_, static_cast<std::int64_t>(midi[next].frame - position_));
        // Writes only the header, with a body size of 3; the write below adds the bytes and pads
        // them to the 8-byte boundary atoms need.
        lv2_atom_forge_atom(&forge_, 3, urids_.map(LV2_MIDI__MidiEvent));
        lv2_atom_forge_write(&forge_, midi[next].bytes.data(), 3);
        ++next;
      }
      finishControl();
      runBlock(n, countAllocations);
      for (std::uint32_t i = 0; i < n; ++i) {
        out.push_back(left_[i]);
        out.push_back(right_[i]);
      }
    }
    return out;
  }

  // Total over all counted blocks since construction; play does not reset it.
  std::size_t allocationsInRun() const { return allocations_; }

 private:
  void startControl() {
    // Rewinds the forge to the buffer's start, so each block's events replace the last block's.
    lv2_atom_forge_set_buffer(&forge_, reinterpret_cast<std::uint8_t*>(control_.data()),
                              kAtomBytes);
    lv2_atom_forge_sequence_head(&forge_, &sequence_, 0);
  }
  void finishControl() { lv2_atom_forge_pop(&forge_, &sequence_); }

  void runBlock(std::uint32_t n, bool countAllocations) {
    auto* notify = reinterpret_cast<LV2_Atom*>(notify_.data());
    notify->type = 0;
    // An output atom port's size tells the plugin how much room it has for the body, here 65536 -
    // 8 = 65528 bytes. It is set before every run because the plugin may overwrite the header.
    notify->size = kAtomBytes - sizeof(LV2_Atom);
    // Only run() is counted; loading a song in the worker may allocate freely.
    if (countAllocations) AllocationCount::start();
    lilv_instance_run(instance_, n);
    if (countAllocations) allocations_ += AllocationCount::stop();
    position_ += n;
    // The worker's jobs, then its answers, between blocks as a host's worker thread would.
    while (!jobs_.empty()) {
      // The job leaves the queue first but its bytes live on in this local until work() returns.
      std::vector<std::uint8_t> job = std::move(jobs_.front());
      jobs_.pop_front();
      worker_->work(lilv_instance_get_handle(instance_), respond, this,
                    static_cast<std::uint32_t>(job.size()), job.data());
    }
    while (!responses_.empty()) {
      std::vector<std::uint8_t> response = std::move(responses_.front());
      responses_.pop_front();
      worker_->work_response(lilv_instance_get_handle(instance_),
                             static_cast<std::uint32_t>(response.size()), response.data());
    }
    // The old song's release, asked for by the response.
    while (!jobs_.empty()) {
      // Answers given during this second pass stay in responses_ until the next block.
      std::vector<std::uint8_t> job = std::move(jobs_.front());
      jobs_.pop_front();
      worker_->work(lilv_instance_get_handle(instance_), respond, this,
                    static_cast<std::uint32_t>(job.size()), job.data());
    }
  }

  static LV2_Worker_Status schedule(LV2_Worker_Schedule_Handle h, std::uint32_t size,
                                    const void* data) {
    auto* self = static_cast<PluginHost*>(h);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // Copies the data, which the plugin may reuse once this returns. The copy allocates, so
    // scheduling inside a counted run() shows up in allocationsInRun().
    self->jobs_.emplace_back(bytes, bytes + size);
    return LV2_WORKER_SUCCESS;
  }
  static LV2_Worker_Status respond(LV2_Worker_Respond_Handle h, std::uint32_t size,
                                   const void* data) {
    auto* self = static_cast<PluginHost*>(h);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    self->responses_.emplace_back(bytes, bytes + size);
    return LV2_WORKER_SUCCESS;
  }
  static int printf(LV2_Log_Handle h, LV2_URID, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    char line[2048];
    // Longer messages are cut to 2047 characters, while n still reports the full length. A
    // trailing newline is kept, so tests compare against it too.
    int n = std::vsnprintf(line, sizeof line, fmt, args);
    va_end(args);
    static_cast<PluginHost*>(h)->log_.emplace_back(line);
    return n;
  }
  // The caller owns args and ends it, hence no va_end here.
  static int vprintf(LV2_Log_Handle h, LV2_URID, const char* fmt, va_list args) {
    char line[2048];
    int n = std::vsnprintf(line, sizeof line, fmt, args);
    static_cast<PluginHost*>(h)->log_.emplace_back(line);
    return n;
  }

  const LilvWorldFixture& lilv_;
  UridMap urids_;
  LV2_Worker_Schedule schedule_{this, schedule};
  LV2_Log_Log logLog_{this, printf, vprintf};
  LV2_Feature mapFeature_{LV2_URID__map, urids_.feature()};
  LV2_Feature unmapFeature_{LV2_URID__unmap, urids_.unmapFeature()};
  LV2_Feature scheduleFeature_{LV2_WORKER__schedule, &schedule_};
  LV2_Feature logFeature_{LV2_LOG__log, &logLog_};
  std::array<const LV2_Feature*, 5> features_{};
  LilvInstance* instance_ = nullptr;
  const LV2_Worker_Interface* worker_ = nullptr;
  LV2_Atom_Forge forge_{};
  LV2_Atom_Forge_Frame sequence_{};
  // 64-bit elements give the atom buffers the 8-byte alignment LV2 requires.
  std::vector<std::uint64_t> control_;
  std::vector<std::uint64_t> notify_;
  std::vector<float> left_;
  std::vector<float> right_;
  // Stays -1 until the plugin writes its latency port.
  float latency_ = -1;
  std::uint64_t position_ = 0;
  std::deque<std::vector<std::uint8_t>> jobs_;
  std::deque<std::vector<std::uint8_t>> responses_;
  std::vector<std::string> log_;
  std::vector<std::pair<std::uint32_t, float>> tempi_;
  std::size_t allocations_ = 0;
};

}  // namespace exemusic::testing
