// The LV2 instrument: MIDI, host tempo and the song file in through the control port, the song's
// instruments out; songs load in the worker and are swapped in by the audio thread.
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/core/lv2_util.h>
#include <lv2/log/log.h>
#include <lv2/log/logger.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "plugin/lv2/live_player.h"
#include "plugin/lv2/loaded_song.h"
#include "plugin/lv2/rate_converter.h"

namespace exemusic::lv2 {
namespace {

// Connects a LivePlayer to an LV2 host. run() first writes the notify port, then queues the
// control port's events on the player, then renders, through the rate converter if there is one. A
// patch:Set naming a song file makes a round trip: requestSong() schedules it, work() builds the
// song, workResponse() swaps it into the player and schedules the old one for work() to delete.
// Beside that path, save() reads the current song through `playing` under the mutex `freeing`, and
// restore() builds and swaps a song directly.
constexpr const char* kUri = "urn:exemusic:instrument";
constexpr const char* kSongParameter = "urn:exemusic:instrument#song";
// The song file's bytes, saved with the host's project.
constexpr const char* kSongBytes = "urn:exemusic:instrument#songFile";

// The host passes these numbers to connectPort(); they must equal the port indices in the plugin's
// Turtle description.
enum Port : std::uint32_t { kControl = 0, kNotify = 1, kLeft = 2, kRight = 3, kLatency = 4 };

// Mapped once, at instantiation, because a host's map() may lock or allocate. While audio runs,
// types and keys are then compared and written as plain integers.
struct Uris {
  LV2_URID atomPath, atomObject, atomBlank, atomFloat, atomDouble, atomInt, atomLong, atomChunk,
      atomSequence, atomUrid, midiEvent, timePosition, timeBeatsPerMinute, patchSet, patchGet,
      patchProperty, patchValue, song, songBytes;

  explicit Uris(LV2_URID_Map* map) {
    auto m = [map](const char* uri) { return map->map(map->handle, uri); };
    atomPath = m(LV2_ATOM__Path);
    atomObject = m(LV2_ATOM__Object);
    // The older type for objects, which readControl() accepts beside atomObject.
    atomBlank = m(LV2_ATOM__Blank);
    atomFloat = m(LV2_ATOM__Float);
    atomDouble = m(LV2_ATOM__Double);
    atomInt = m(LV2_ATOM__Int);
    atomLong = m(LV2_ATOM__Long);
    atomChunk = m(LV2_ATOM__Chunk);
    atomSequence = m(LV2_ATOM__Sequence);
    atomUrid = m(LV2_ATOM__URID);
    midiEvent = m(LV2_MIDI__MidiEvent);
    timePosition = m(LV2_TIME__Position);
    timeBeatsPerMinute = m(LV2_TIME__beatsPerMinute);
    patchSet = m(LV2_PATCH__Set);
    patchGet = m(LV2_PATCH__Get);
    patchProperty = m(LV2_PATCH__property);
    patchValue = m(LV2_PATCH__value);
    song = m(kSongParameter);
    songBytes = m(kSongBytes);
  }
};

// What the audio thread asks of the worker, and what the worker answers.
struct WorkMessage {
  enum Kind : std::uint32_t { kLoad, kFree, kLoaded };
  Kind kind;
  // A raw pointer, since messages travel as copied bytes. Ownership travels with it: a kLoaded
  // song passes to the player, a kFree song to the delete in work().
  LoadedSong* song;  // kFree, kLoaded
  // kLoad: the path follows the message, NUL-terminated.
};

struct Instrument {
  LV2_URID_Map* map = nullptr;
  LV2_Worker_Schedule* schedule = nullptr;
  LV2_Log_Logger logger{};
  std::unique_ptr<Uris> uris;
  LV2_Atom_Forge forge{};

  const LV2_Atom_Sequence* control = nullptr;
  LV2_Atom_Sequence* notify = nullptr;
  float* left = nullptr;
  float* right = nullptr;
  float* latency = nullptr;

  LivePlayer player;
  // The song playing, as save() reads it: save() may run beside run(), so it takes the song
  // from here under the lock that the worker holds while it frees a song played before.
  std::atomic<const LoadedSong*> playing{nullptr};
  // Held by work() around its delete, and by save() from before it loads `playing` until its last
  // store(), so that work() cannot free a song that save() is still reading.
  std::mutex freeing;
  // At host rates other than 44100 Hz: the player's frames resampled to the host's rate.
  std::unique_ptr<RateConverter> converter;
  // Starts true, so that the first run with a notify port tells the host about the shipped song.
  bool announce = true;  // tell the host which song plays, at the next run

  // The player takes and returns raw pointers: swapping in null gives back the last song, which is
  // deleted here.
  ~Instrument() { delete player.swap(nullptr); }
};

// Called from instantiate(), work() and restore(), not from run(): building and printing a line
// may allocate or block.
void logError(Instrument& self, const std::string& line) {
  if (self.logger.log != nullptr) {
    lv2_log_error(&self.logger, "%s\n", line.c_str());
  } else {
    std::fprintf(stderr, "exemusic.lv2: %s\n", line.c_str());
  }
}

LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*,
                       const LV2_Feature* const* features) {
  auto self = std::make_unique<Instrument>();
  LV2_Log_Log* log = nullptr;
  // Gives the URI of a required feature the host does not offer, or null. The URID map and the
  // worker are required (true); the log is optional, and `log` stays null without it.
  const char* missing =
      lv2_features_query(features, LV2_URID__map, &self->map, true, LV2_WORKER__schedule,
                         &self->schedule, true, LV2_LOG__log, &log, false, nullptr);
  // Comes before the check of `missing` so that the refusal itself can be reported; the logger
  // accepts a null map and falls back to stderr when the log is null.
  lv2_log_logger_init(&self->logger, self->map, log);
  if (missing != nullptr) {
    lv2_log_error(&self->logger, "exemusic.lv2: the host lacks %s\n", missing);
    return nullptr;
  }
  if (rate != RateConverter::kEngineRate) {
    try {
      self->converter = std::make_unique<RateConverter>(rate);
    } catch (const std::exception& e) {
      logError(*self, e.what());
      return nullptr;
    }
  }
  self->uris = std::make_unique<Uris>(self->map);
  lv2_atom_forge_init(&self->forge, self->map);
  // Loaded right here and not through the worker, so that the instance has a song before its first
  // run. If this throws, returning null refuses the instance and `self` frees what was already
  // made.
  try {
    self->player.swap(loadShippedSong().release());
    self->playing.store(self->player.song());
  } catch (const std::exception& e) {
    logError(*self, e.what());
    return nullptr;
  }
  // From here on the host holds the instance, until it hands it to cleanup().
  return self.release();
}

// Just keeps the pointers: the host may connect a port again between runs, so nothing derived from
// a buffer is kept across calls.
void connectPort(LV2_Handle handle, std::uint32_t port, void* data) {
  auto& self = *static_cast<Instrument*>(handle);
  switch (port) {
    case kControl:
      self.control = static_cast<const LV2_Atom_Sequence*>(data);
      break;
    case kNotify:
      self.notify = static_cast<LV2_Atom_Sequence*>(data);
      break;
    case kLeft:
      self.left = static_cast<float*>(data);
      break;
    case kRight:
      self.right = static_cast<float*>(data);
      break;
    case kLatency:
      self.latency = static_cast<float*>(data);
      break;
    default:
      break;
  }
}

// A patch:Set of the song parameter with a path: the worker loads it.
void requestSong(Instrument& self, const LV2_Atom_Object* object) {
  const LV2_Atom* property = nullptr;
  const LV2_Atom* value = nullptr;
  lv2_atom_object_get(object, self.uris->patchProperty, &property, self.uris->patchValue, &value,
                      0);
  // The property must be a URID before its body is read as one; a patch:Set of another parameter
  // is ignored.
  if (property == nullptr || property->type != self.uris->atomUrid ||
      reinterpret_cast<const LV2_Atom_URID*>(property)->body != self.uris->song) {
    return;
  }
  if (value == nullptr || value->type != self.uris->atomPath || value->size == 0) return;
  // The message and the path go to the worker in one piece, copied by the host.
  alignas(WorkMessage) char message[sizeof(WorkMessage) + 4096];
  // Leaves one byte of the 4096 for the terminator added below, so a body of 4095 bytes still fits
  // and one of 4096 is dropped. The fixed buffer on the stack spares the audio thread an
  // allocation.
  if (value->size > 4096 - 1) return;
  WorkMessage head{WorkMessage::kLoad, nullptr};
  std::memcpy(message, &head, sizeof head);
  std::memcpy(message + sizeof head, LV2_ATOM_BODY_CONST(value), value->size);
  // A path atom's size normally counts its own NUL, so there may be two. That does no harm, as
  // work() stops at the first: "/a.x" arrives as 5 bytes, goes out as 6 after the head, and is
  // read back as 4 characters.
  message[sizeof head + value->size] = '\0';
  self.schedule->schedule_work(self.schedule->handle,
                               static_cast<std::uint32_t>(sizeof head + value->size + 1), message);
}

// Writes the same message that requestSong() understands, a patch:Set of the song parameter, into
// the sequence run() has opened. A song without a path is announced with an empty one.
void announceSong(Instrument& self) {
  const LoadedSong* song = self.player.song();
  // Read in place: a copy of the path would allocate.
  const char* path = song != nullptr ? song->path.c_str() : "";
  const auto length = static_cast<std::uint32_t>(std::strlen(path));
  LV2_Atom_Forge_Frame frame;
  // An event in a sequence needs its time stamp before its body; 0 is the block's first frame.
  lv2_atom_forge_frame_time(&self.forge, 0);
  lv2_atom_forge_object(&self.forge, &frame, 0, self.uris->patchSet);
  lv2_atom_forge_key(&self.forge, self.uris->patchProperty);
  lv2_atom_forge_urid(&self.forge, self.uris->song);
  lv2_atom_forge_key(&self.forge, self.uris->patchValue);
  // `length` leaves out the NUL; the forge adds it and counts it in the atom's size.
  lv2_atom_forge_path(&self.forge, path, length);
  lv2_atom_forge_pop(&self.forge, &frame);
}

void readControl(Instrument& self) {
  const Uris& uris = *self.uris;
  // The player's frames from the block's start on: at other rates, the host's frames scaled
  // to the engine's.
  const std::uint64_t start = self.player.position();
  // At a host rate of 48000 the scale is 0.91875, so an event at host frame 100 falls at 91.875
  // and is queued 91 engine frames after `start`, the fraction being cut off.
  const double scale =
      self.converter != nullptr ? RateConverter::kEngineRate / self.converter->hostRate() : 1.0;
  LV2_ATOM_SEQUENCE_FOREACH(self.control, ev) {
    // A negative time counts as the block's start; converted to unsigned below, it would otherwise
    // become a huge position.
    const auto offset = static_cast<double>(std::max<std::int64_t>(0, ev->time.frames));
    const std::uint64_t at = start + static_cast<std::uint64_t>(offset * scale);
    if (ev->body.type == uris.midiEvent) {
      const auto* msg = reinterpret_cast<const std::uint8_t*>(ev + 1);
      // Both data bytes are read below, so shorter messages, such as a two-byte program change,
      // are skipped whole.
      if (ev->body.size < 3) continue;
      const auto channel = static_cast<std::uint8_t>(msg[0] & 0x0F);
      const std::uint8_t number = msg[1] & 0x7F;
      const std::uint8_t value = msg[2] & 0x7F;
      // The type is the status byte without its channel. The second field pushed is 0 for a
      // note-off, 1 for a note-on and 3 for a controller: 0x92 with key 60 and velocity 0 is
      // pushed as {2, 0, 60, 0}.
      switch (lv2_midi_message_type(msg)) {
        case LV2_MIDI_MSG_NOTE_ON:
          // A note-on of velocity 0 is MIDI's other note-off.
          self.player.push(at,
                           {channel, static_cast<std::uint8_t>(value == 0 ? 0 : 1), number, value});
          break;
        case LV2_MIDI_MSG_NOTE_OFF:
          self.player.push(at, {channel, 0, number, 0});
          break;
        case LV2_MIDI_MSG_CONTROLLER:
          self.player.push(at, {channel, 3, number, value});
          break;
        default:
          break;
      }
    } else if (ev->body.type == uris.atomObject || ev->body.type == uris.atomBlank) {
      const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&ev->body);
      if (object->body.otype == uris.timePosition) {
        const LV2_Atom* bpm = nullptr;
        lv2_atom_object_get(object, uris.timeBeatsPerMinute, &bpm, 0);
        // The atom's type decides how its body is read. A tempo sent as neither float nor double
        // is ignored, and so is a position without one.
        if (bpm != nullptr && bpm->type == uris.atomFloat) {
          self.player.pushTempo(
              at, static_cast<double>(reinterpret_cast<const LV2_Atom_Float*>(bpm)->body));
        } else if (bpm != nullptr && bpm->type == uris.atomDouble) {
          self.player.pushTempo(at, reinterpret_cast<const LV2_Atom_Double*>(bpm)->body);
        }
      } else if (object->body.otype == uris.patchSet) {
        requestSong(self, object);
      } else if (object->body.otype == uris.patchGet) {
        // The notify port is already written for this block, so the answer goes out with the next
        // run.
        self.announce = true;
      }
    }
  }
}

void run(LV2_Handle handle, std::uint32_t frames) {
  auto& self = *static_cast<Instrument*>(handle);
  if (self.notify != nullptr) {
    // On entry the host has put the buffer's capacity in the atom's size. It must be read before
    // the forge writes the sequence head over it.
    const std::uint32_t capacity = self.notify->atom.size;
    lv2_atom_forge_set_buffer(&self.forge, reinterpret_cast<std::uint8_t*>(self.notify), capacity);
    LV2_Atom_Forge_Frame frame;
    lv2_atom_forge_sequence_head(&self.forge, &frame, 0);
    if (self.announce) {
      announceSong(self);
      self.announce = false;
    }
    // Closes the sequence even when nothing was announced, so that the host finds a valid empty
    // one and not the old contents.
    lv2_atom_forge_pop(&self.forge, &frame);
  }
  // Before rendering, so that the block's events are queued when the player reaches their frames.
  if (self.control != nullptr) readControl(self);
  if (self.converter != nullptr) {
    self.converter->render(self.player, self.left, self.right, frames);
  } else {
    self.player.render(self.left, self.right, frames);
  }
  if (self.latency != nullptr) {
    // In engine frames until converted. With a player latency of 100, a host rate of 48000 and a
    // resampler delay of 20, the port shows round(108.84 + 20) = 129.
    double latency = self.player.latency();
    if (self.converter != nullptr) {
      // The player's half tick at the host's rate, and the resampler's own delay.
      latency = std::round(latency * self.converter->hostRate() / RateConverter::kEngineRate +
                           self.converter->delay());
    }
    *self.latency = static_cast<float>(latency);
  }
}

// Runs outside the audio thread, so it may read files, allocate and wait for the lock. The message
// is copied out first because `data` need not be aligned for it.
LV2_Worker_Status work(LV2_Handle handle, LV2_Worker_Respond_Function respond,
                       LV2_Worker_Respond_Handle respondHandle, std::uint32_t size,
                       const void* data) {
  auto& self = *static_cast<Instrument*>(handle);
  if (size < sizeof(WorkMessage)) return LV2_WORKER_ERR_UNKNOWN;
  WorkMessage message;
  std::memcpy(&message, data, sizeof message);
  if (message.kind == WorkMessage::kFree) {
    std::lock_guard<std::mutex> lock(self.freeing);
    delete message.song;
    return LV2_WORKER_SUCCESS;
  }
  if (message.kind != WorkMessage::kLoad) return LV2_WORKER_ERR_UNKNOWN;
  // The search for the NUL is bounded by the message's size, so it cannot read past the data the
  // host passed.
  std::string path(static_cast<const char*>(data) + sizeof message,
                   strnlen(static_cast<const char*>(data) + sizeof message, size - sizeof message));
  try {
    WorkMessage loaded{WorkMessage::kLoaded, loadSongFile(path).release()};
    respond(respondHandle, sizeof loaded, &loaded);
  } catch (const std::exception& e) {
    // The song playing now plays on.
    logError(self, e.what());
  }
  return LV2_WORKER_SUCCESS;
}

// The host calls this in the same context as run(), never beside it, so the player can change
// songs without a lock.
LV2_Worker_Status workResponse(LV2_Handle handle, std::uint32_t size, const void* data) {
  auto& self = *static_cast<Instrument*>(handle);
  if (size < sizeof(WorkMessage)) return LV2_WORKER_ERR_UNKNOWN;
  WorkMessage message;
  std::memcpy(&message, data, sizeof message);
  if (message.kind != WorkMessage::kLoaded) return LV2_WORKER_ERR_UNKNOWN;
  // The old song is freed by the worker, never here.
  WorkMessage old{WorkMessage::kFree, self.player.swap(message.song)};
  // Must come before the old song is sent off. A save() that takes the lock after the delete then
  // finds the new song, and one that still holds the old song keeps the delete waiting.
  self.playing.store(message.song, std::memory_order_release);
  if (old.song != nullptr) self.schedule->schedule_work(self.schedule->handle, sizeof old, &old);
  self.announce = true;
  return LV2_WORKER_SUCCESS;
}

LV2_State_Status save(LV2_Handle handle, LV2_State_Store_Function store,
                      LV2_State_Handle stateHandle, std::uint32_t,
                      const LV2_Feature* const* features) {
  auto& self = *static_cast<Instrument*>(handle);
  std::lock_guard<std::mutex> lock(self.freeing);
  const LoadedSong* song = self.playing.load(std::memory_order_acquire);
  if (song == nullptr) return LV2_STATE_SUCCESS;
  LV2_State_Map_Path* mapPath = nullptr;
  lv2_features_query(features, LV2_STATE__mapPath, &mapPath, false, nullptr);
  // The shipped song has no path and is saved as bytes alone.
  if (!song->path.empty()) {
    // Where the host maps paths, the abstract form is stored, so that the project can be moved;
    // otherwise the path is stored as it stands.
    char* abstract =
        mapPath != nullptr ? mapPath->abstract_path(mapPath->handle, song->path.c_str()) : nullptr;
    const char* saved = abstract != nullptr ? abstract : song->path.c_str();
    // The stored size includes the NUL.
    store(stateHandle, self.uris->song, saved, std::strlen(saved) + 1, self.uris->atomPath,
          LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    std::free(abstract);
  }
  store(stateHandle, self.uris->songBytes, song->file.data(), song->file.size(),
        self.uris->atomChunk, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
  return LV2_STATE_SUCCESS;
}

// From the file where it can be read and is valid, else from the bytes saved with it; when
// neither gives a song, the song playing now plays on.
LV2_State_Status restore(LV2_Handle handle, LV2_State_Retrieve_Function retrieve,
                         LV2_State_Handle stateHandle, std::uint32_t,
                         const LV2_Feature* const* features) {
  auto& self = *static_cast<Instrument*>(handle);
  LV2_State_Map_Path* mapPath = nullptr;
  lv2_features_query(features, LV2_STATE__mapPath, &mapPath, false, nullptr);
  std::size_t size = 0;
  std::uint32_t type = 0;
  std::uint32_t flags = 0;
  std::unique_ptr<LoadedSong> song;
  std::string path;
  const void* value = retrieve(stateHandle, self.uris->song, &size, &type, &flags);
  if (value != nullptr && type == self.uris->atomPath && size > 0) {
    const auto* stored = static_cast<const char*>(value);
    char* absolute = mapPath != nullptr ? mapPath->absolute_path(mapPath->handle, stored) : nullptr;
    // Without a mapped path the stored one is used, its length bounded by the stored size in case
    // the NUL is absent.
    path = absolute != nullptr ? absolute : std::string(stored, strnlen(stored, size));
    std::free(absolute);
    try {
      song = loadSongFile(path);
    } catch (const std::exception& e) {
      logError(self, e.what());
    }
  }
  if (song == nullptr) {
    value = retrieve(stateHandle, self.uris->songBytes, &size, &type, &flags);
    if (value != nullptr && size > 0) {
      const auto* bytes = static_cast<const std::uint8_t*>(value);
      try {
        song = loadSong(std::vector<std::uint8_t>(bytes, bytes + size),
                        path.empty() ? std::string("saved song") : path + " (saved copy)");
        // Keeps the original path although the bytes came from the state, so that the host is told
        // the same file and the next save names it again.
        song->path = path;
      } catch (const std::exception& e) {
        logError(self, e.what());
      }
    }
  }
  // With no song, the second retrieve() has run, so `value` is its answer: null means that the
  // state holds no bytes, which is no error, while bytes that are empty or do not parse are one.
  if (song == nullptr) return value == nullptr ? LV2_STATE_SUCCESS : LV2_STATE_ERR_UNKNOWN;
  // Restoring runs apart from run(): the old song can go here.
  self.playing.store(song.get(), std::memory_order_release);
  delete self.player.swap(song.release());
  self.announce = true;
  return LV2_STATE_SUCCESS;
}

const void* extensionData(const char* uri) {
  // Static, because the host keeps the pointers after the call. The null is the worker's optional
  // end_run.
  static const LV2_Worker_Interface worker{work, workResponse, nullptr};
  static const LV2_State_Interface state{save, restore};
  if (std::strcmp(uri, LV2_WORKER__interface) == 0) return &worker;
  if (std::strcmp(uri, LV2_STATE__interface) == 0) return &state;
  return nullptr;
}

void cleanup(LV2_Handle handle) {
  delete static_cast<Instrument*>(handle);
}

// The two nulls are activate and deactivate, which LV2 leaves optional.
const LV2_Descriptor kDescriptor{kUri, instantiate, connectPort, nullptr,
                                 run,  nullptr,     cleanup,     extensionData};

}  // namespace
}  // namespace exemusic::lv2

// The host counts the index up from 0 until it gets null, so a single plugin answers only to 0.
extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(std::uint32_t index) {
  return index == 0 ? &exemusic::lv2::kDescriptor : nullptr;
}
