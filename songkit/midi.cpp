// MIDI import. libsmf reads the file and keeps its tempo map; a walk over the chunk structure
// first names the track and byte of a truncated or malformed file, which libsmf only logs.
#include "songkit/midi.h"

#include <glib.h>
#include <smf.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <utility>

#include "engine/song_image.h"
#include "platform/file_read.h"

namespace songkit {

namespace {

std::uint32_t readBig(const std::vector<std::uint8_t>& b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | b[at + i];
  return v;
}

// One MTrk chunk: where its data starts in the file and how long it is.
struct TrackChunk {
  std::size_t at;
  std::size_t length;
};

// Walks one track's events with the lengths libsmf gives them, for the tracks that
// libsmf's own assertions would end the program on: events that use up the track's data without
// an End of Track event, escaped (0xF7) events, which its reader lets through only when they
// are invalid and then asserts to be valid, and a data byte that would continue a system
// exclusive message by running status. Times are summed too: libsmf keeps them in an int.
// Anything else that is wrong is left for libsmf to report.
void checkTrackEvents(const std::vector<std::uint8_t>& b, const TrackChunk& track,
                      const std::string& where,
                      const std::function<void(const std::string&)>& fail) {
  const std::size_t end = track.at + track.length;
  std::size_t at = track.at;
  std::uint64_t pulses = 0;
  int lastStatus = 0;
  for (;;) {
    if (at >= end) fail(where + ": the track ends without an End of Track event");
    // The delta time: at most four bytes.
    std::uint32_t delta = 0;
    std::size_t n = 0;
    for (;;) {
      if (at + n >= end || n == 4) return;  // libsmf reports it
      delta = delta << 7 | (b[at + n] & 0x7F);
      if ((b[at + n++] & 0x80) == 0) break;
    }
    at += n;
    pulses += delta;
    if (pulses > 0x7FFFFFFF) {
      fail(where + ": byte " + std::to_string(at - n) + ": event times pass 2^31 pulses");
    }
    if (at >= end) return;
    const std::size_t eventAt = at;
    int status = b[at] & 0x80 ? b[at++] : lastStatus;
    if ((status & 0x80) == 0) return;
    if (status == 0xF7) {
      fail(where + ": byte " + std::to_string(eventAt) + ": an escaped (0xF7) event");
    }
    if (status == 0xF0) {
      if (at == eventAt) {
        fail(where + ": byte " + std::to_string(eventAt) +
             ": a system exclusive message by running status");
      }
      std::uint32_t length = 0;
      std::size_t v = 0;
      for (;;) {
        if (at + v >= end || v == 4) return;
        length = length << 7 | (b[at + v] & 0x7F);
        if ((b[at + v++] & 0x80) == 0) break;
      }
      if (v + length >= end - eventAt) return;
      at += v + length;
    } else if (status == 0xFF) {
      if (end - at < 2) return;
      bool endOfTrack = b[at] == 0x2F;
      std::size_t length = std::size_t{b[at + 1]} + 2;
      if (length > end - at) return;
      at += length;
      if (endOfTrack) return;
    } else {
      std::size_t data;
      switch (status) {
        case 0xF2:
          data = 2;
          break;
        case 0xF1:
        case 0xF3:
          data = 1;
          break;
        case 0xF6:
        case 0xF8:
        case 0xF9:
        case 0xFA:
        case 0xFB:
        case 0xFC:
        case 0xFE:
          data = 0;
          break;
        default:
          if (status >= 0xF0) return;
          data = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
      }
      if (data > end - at) return;
      at += data;
    }
    lastStatus = status;
  }
}

// The header and the chunk structure; throws for anything libsmf would read past or guess at.
std::vector<TrackChunk> trackChunks(const std::vector<std::uint8_t>& b, const std::string& path) {
  std::function<void(const std::string&)> fail = [&](const std::string& what) {
    throw std::runtime_error(path + ": " + what);
  };
  if (b.size() < 14 || b[0] != 'M' || b[1] != 'T' || b[2] != 'h' || b[3] != 'd') {
    fail("not a Standard MIDI File (no MThd header)");
  }
  std::size_t headerLength = readBig(b, 4, 4);
  // libsmf takes a header of exactly 6 bytes, at least one track and a nonzero division, and
  // refuses the rest without freeing what it allocated: they are refused here first.
  if (headerLength != 6) {
    fail("byte 4: header length " + std::to_string(headerLength) + " is not 6");
  }
  std::uint32_t format = readBig(b, 8, 2), announced = readBig(b, 10, 2);
  if (format == 2) fail("a type 2 file (independent sequences) cannot be imported");
  if (format > 2) fail("byte 8: unknown file type " + std::to_string(format));
  if (readBig(b, 12, 2) & 0x8000) fail("byte 12: SMPTE time division cannot be imported");
  if (readBig(b, 12, 2) == 0) fail("byte 12: the time division is 0 pulses a beat");
  if (announced == 0) fail("byte 10: the header announces no tracks");
  std::vector<TrackChunk> tracks;
  std::size_t at = 8 + headerLength;
  while (at < b.size()) {
    std::string where = "byte " + std::to_string(at);
    if (b.size() - at < 8) fail(where + ": truncated chunk header");
    std::size_t length = readBig(b, at + 4, 4);
    bool isTrack = b[at] == 'M' && b[at + 1] == 'T' && b[at + 2] == 'r' && b[at + 3] == 'k';
    if (length > b.size() - at - 8) {
      fail((isTrack ? "track " + std::to_string(tracks.size() + 1) + " at " : "chunk at ") + where +
           ": " + std::to_string(length) + " bytes announced, " +
           std::to_string(b.size() - at - 8) + " present (truncated file)");
    }
    if (isTrack) tracks.push_back({at + 8, length});
    at += 8 + length;
  }
  if (tracks.size() != announced) {
    fail("the header announces " + std::to_string(announced) + " tracks, the file holds " +
         std::to_string(tracks.size()));
  }
  if (format == 0 && tracks.size() != 1) fail("a type 0 file with more than one track");
  for (std::size_t t = 0; t < tracks.size(); ++t) {
    checkTrackEvents(
        b, tracks[t],
        "track " + std::to_string(t + 1) + " at byte " + std::to_string(tracks[t].at - 8), fail);
  }
  return tracks;
}

// libsmf reports what it cannot parse only to the log (and then skips it); the messages logged
// while one load runs are collected here. One load at a time: the log handler is global.
std::mutex loadLock;
std::vector<std::string>* loadMessages = nullptr;

void collect(const gchar*, GLogLevelFlags level, const gchar* message, gpointer) {
  if (loadMessages != nullptr &&
      (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) != 0) {
    loadMessages->push_back(message);
  }
}

struct SmfDelete {
  void operator()(smf_t* smf) const { smf_delete(smf); }
};
using Smf = std::unique_ptr<smf_t, SmfDelete>;

Smf load(const std::vector<std::uint8_t>& bytes, std::vector<std::string>& messages) {
  std::lock_guard<std::mutex> lock(loadLock);
  loadMessages = &messages;
  GLogFunc previous = g_log_set_default_handler(collect, nullptr);
  smf_t* smf = smf_load_from_memory(bytes.data(), static_cast<int>(bytes.size()));
  g_log_set_default_handler(previous, nullptr);
  loadMessages = nullptr;
  return Smf(smf);
}

// Loads the file; when libsmf complains, finds the track it complained about by loading each
// track on its own.
Smf loadChecked(const std::vector<std::uint8_t>& bytes, const std::string& path) {
  std::vector<TrackChunk> tracks = trackChunks(bytes, path);
  std::vector<std::string> messages;
  Smf smf = load(bytes, messages);
  if (smf != nullptr && messages.empty()) return smf;
  for (std::size_t t = 0; t < tracks.size(); ++t) {
    const auto chunk = bytes.begin() + static_cast<std::ptrdiff_t>(tracks[t].at - 8);
    const auto chunkEnd =
        bytes.begin() + static_cast<std::ptrdiff_t>(tracks[t].at + tracks[t].length);
    // Sized once and copied into: growing it by an insert trips a false bounds warning of gcc.
    std::vector<std::uint8_t> alone(14 + static_cast<std::size_t>(chunkEnd - chunk));
    std::copy(bytes.begin(), bytes.begin() + 14, alone.begin());
    std::copy(chunk, chunkEnd, alone.begin() + 14);
    alone[8] = alone[9] = alone[10] = 0;  // type 0, one track
    alone[11] = 1;
    alone[4] = alone[5] = alone[6] = 0;
    alone[7] = 6;
    std::vector<std::string> trackMessages;
    if (load(alone, trackMessages) == nullptr || !trackMessages.empty()) {
      throw std::runtime_error(path + ": track " + std::to_string(t + 1) + " at byte " +
                               std::to_string(tracks[t].at - 8) + ": malformed (" +
                               (trackMessages.empty() ? "unreadable" : trackMessages.front()) +
                               ")");
    }
  }
  throw std::runtime_error(path + ": malformed (" +
                           (messages.empty() ? "unreadable" : messages.front()) + ")");
}

std::string plural(int n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// One event bound for the song.
struct Pending {
  std::uint32_t tick;
  int channel;
  int kind;  // 0 note-off, 1 note-on, 3 controller
  int number;
  int value;
};

// Key ranges of a song channel's voice managers.
std::vector<std::pair<int, int>> keyRanges(const Song& song, int channel) {
  std::vector<std::pair<int, int>> ranges;
  for (NodeRef manager : song.channelManagers(channel)) {
    const std::vector<std::uint16_t>& params = song.graph.descriptions().at(manager.id).params;
    if (!params.empty()) ranges.emplace_back(params[0] & 0xFF, params[0] >> 8);
  }
  return ranges;
}

class Importer {
 public:
  Importer(Song& song, const MidiImport& options, std::string path)
      : song_(song), options_(options), path_(std::move(path)) {
    for (auto [from, to] : options.channels) checkMapping("channel", from, to, 15);
    for (auto [from, to] : options.controllers) checkMapping("controller", from, to, 127);
  }

  MidiReport run(smf_t* smf) {
    assignTracks(smf);
    smf_rewind(smf);
    double lastSeconds = 0;
    while (smf_event_t* event = smf_get_next_event(smf)) {
      lastSeconds = event->time_seconds;
      if (smf_event_is_metadata(event)) continue;
      if (smf_event_is_sysex(event)) {
        ++sysex_;
        continue;
      }
      if (event->midi_buffer_length < 1) continue;
      int status = event->midi_buffer[0];
      if (status >= 0xF0) continue;  // system messages carry nothing for a song
      take(event, status);
    }
    closeOpenNotes(tickOf(lastSeconds));
    tempo(smf);
    return finish();
  }

 private:
  void checkMapping(const char* what, int from, int to, int highest) {
    if (to < 0 || to > highest || (std::string(what) == "controller" && (from < 0 || from > 127))) {
      throw std::invalid_argument("songkit: MIDI " + std::string(what) + " " +
                                  std::to_string(from) + " mapped to " + std::to_string(to) +
                                  ", which is not 0.." + std::to_string(highest));
    }
  }

  // Per track: tracks with channel messages take song channels in order, unless mapped.
  void assignTracks(smf_t* smf) {
    if (options_.from != MidiImport::Source::kTracks || !options_.channels.empty()) return;
    int next = 0;
    for (int t = 1; t <= smf->number_of_tracks; ++t) {
      smf_track_t* track = smf_get_track_by_number(smf, t);
      bool playing = false;
      for (int e = 1; track != nullptr && e <= track->number_of_events && !playing; ++e) {
        smf_event_t* event = smf_track_get_event_by_number(track, e);
        int status = event->midi_buffer_length > 0 ? event->midi_buffer[0] : 0;
        playing = status >= 0x80 && status < 0xF0;
      }
      if (!playing) continue;
      if (next < 16) {
        trackChannels_[t] = next++;
      } else {
        problems_.push_back("track " + std::to_string(t) +
                            " not imported: more than 16 tracks play, and a song has 16 channels");
      }
    }
  }

  std::uint32_t tickOf(double fileSeconds) const {
    Seconds at = seconds(options_.start.value + fileSeconds);
    // A time past every tick a song can count is the file's problem: an event far too late.
    if (at.value * 44100 / song_.framesPerTick >= 4294967296.0) {
      throw std::runtime_error(path_ + ": too long for a song (an event at " +
                               std::to_string(fileSeconds) + " s in the file)");
    }
    return tickAt(song_, at);
  }

  // The song channel of an event, or -1 (counted as unmapped).
  int songChannel(smf_event_t* event, int midiChannel) {
    if (options_.from == MidiImport::Source::kTracks && options_.channels.empty()) {
      auto it = trackChannels_.find(event->track_number);
      return it == trackChannels_.end() ? -1 : it->second;
    }
    int source = options_.from == MidiImport::Source::kTracks ? event->track_number : midiChannel;
    if (options_.channels.empty()) return source;
    auto it = options_.channels.find(source);
    if (it == options_.channels.end()) {
      ++unmapped_[source];
      return -1;
    }
    return it->second;
  }

  void take(smf_event_t* event, int status) {
    int kind = status & 0xF0, midiChannel = status & 0x0F;
    int data1 = event->midi_buffer_length > 1 ? event->midi_buffer[1] : 0;
    int data2 = event->midi_buffer_length > 2 ? event->midi_buffer[2] : 0;
    // libsmf takes the bytes after a status byte as they are; a data byte is below 128.
    if (data1 > 127 || data2 > 127) {
      ++badData_;
      return;
    }
    int channel = songChannel(event, midiChannel);
    if (channel < 0) return;
    std::uint32_t tick = tickOf(event->time_seconds);
    if (kind == 0x90 && data2 > 0) {
      open_[{channel, data1}].push_back(tick);
      pending_.push_back({tick, channel, 1, data1, data2});
    } else if (kind == 0x80 || kind == 0x90) {
      closeNote(channel, data1, tick);
    } else if (kind == 0xB0 && (data1 == 120 || data1 == 123)) {  // all sound / notes off
      for (auto& [key, ticks] : open_) {
        while (key.first == channel && !ticks.empty()) closeNote(channel, key.second, tick);
      }
    } else if (kind == 0xB0) {
      int number = data1;
      if (!options_.controllers.empty()) {
        auto it = options_.controllers.find(data1);
        if (it == options_.controllers.end()) {
          ++unmappedControllers_[data1];
          return;
        }
        number = it->second;
      }
      pending_.push_back({tick, channel, 3, number, data2});
    } else {
      ++ignored_[kind];
    }
  }

  // A note-off ends the oldest open note of its key; in the tick of its note-on it would come
  // first (the song plays a tick's note-offs before its note-ons), so it waits a tick.
  void closeNote(int channel, int key, std::uint32_t tick) {
    std::vector<std::uint32_t>& ticks = open_[{channel, key}];
    if (ticks.empty()) return;  // a note-off without a note: nothing sounds
    std::uint32_t on = ticks.front();
    ticks.erase(ticks.begin());
    pending_.push_back({std::max(tick, on + 1), channel, 0, key, 0});
  }

  void closeOpenNotes(std::uint32_t tick) {
    int hanging = 0;
    for (auto& [key, ticks] : open_) {
      while (!ticks.empty()) {
        ++hanging;
        closeNote(key.first, key.second, tick);
      }
    }
    if (hanging > 0) {
      problems_.push_back(plural(hanging, "note never ends", "notes never end") +
                          " in the file; ended at the file's last event");
    }
  }

  void tempo(smf_t* smf) {
    smf_tempo_t* first = smf_get_tempo_by_number(smf, 0);
    if (first == nullptr) return;
    if (options_.takeTempo) {
      song_.tempo = static_cast<float>(60000000.0 / first->microseconds_per_quarter_note);
    }
    int changes = 0;
    for (int i = 1; smf_tempo_t* t = smf_get_tempo_by_number(smf, i); ++i) {
      if (t->microseconds_per_quarter_note != first->microseconds_per_quarter_note) ++changes;
    }
    if (changes > 0) {
      problems_.push_back("the file changes tempo " + plural(changes, "time", "times") +
                          ": the notes follow, tempo-synced nodes keep the song's one tempo");
    }
  }

  MidiReport finish() {
    std::uint32_t endTick = static_cast<std::uint32_t>(song_.totalFrames) / song_.framesPerTick;
    std::uint32_t lastTick = 0;
    int late = 0;
    std::vector<Pending> kept;
    for (const Pending& p : pending_) {
      if (!options_.extendSong && p.tick >= endTick) {
        ++late;
      } else {
        kept.push_back(p);
        lastTick = std::max(lastTick, p.tick);
      }
    }
    if (late > 0) {
      problems_.push_back(plural(late, "event", "events") +
                          " after the song's end not imported (extendSong lengthens the song)");
    }
    reportUnplayableKeys(kept);
    for (auto [source, count] : unmapped_) {
      problems_.push_back((options_.from == MidiImport::Source::kTracks
                               ? "track " + std::to_string(source)
                               : "MIDI channel " + std::to_string(source) + " (of 0..15)") +
                          " not mapped: " + plural(count, "event", "events") + " not imported");
    }
    for (auto [number, count] : unmappedControllers_) {
      problems_.push_back("controller " + std::to_string(number) +
                          " not mapped: " + plural(count, "event", "events") + " not imported");
    }
    static const std::map<int, const char*> kNames = {{0xA0, "key pressure"},
                                                      {0xC0, "program change"},
                                                      {0xD0, "channel pressure"},
                                                      {0xE0, "pitch bend"}};
    for (auto [kind, count] : ignored_) {
      problems_.push_back(plural(count, std::string(kNames.at(kind)) + " message",
                                 std::string(kNames.at(kind)) + " messages") +
                          " not imported (a song has notes and controllers only)");
    }
    if (badData_ > 0) {
      problems_.push_back(plural(badData_, "message", "messages") +
                          " with a data byte above 127 not imported (malformed)");
    }
    if (sysex_ > 0) {
      problems_.push_back(plural(sysex_, "system exclusive message", "system exclusive messages") +
                          " not imported");
    }
    if (lastTick > 0xFFFFFF) {
      throw std::runtime_error(path_ + ": too long for a song (an event at tick " +
                               std::to_string(lastTick) + ")");
    }
    // Everything checked: the song changes only now.
    std::int64_t frames = static_cast<std::int64_t>(lastTick + 1) * song_.framesPerTick +
                          static_cast<std::int64_t>(options_.tail.value * 44100);
    if (options_.extendSong && frames > exemusic::kMaxTotalFrames) {
      throw std::runtime_error(path_ + ": too long for a song (" + std::to_string(frames) +
                               " frames)");
    }
    MidiReport report;
    for (const Pending& p : kept) {
      if (p.kind == 1) {
        song_.noteOn(p.channel, p.tick, p.number, p.value);
        ++report.notes;
      } else if (p.kind == 0) {
        song_.noteOff(p.channel, p.tick, p.number);
      } else {
        song_.controller(p.channel, p.tick, p.number, p.value);
        ++report.controllerEvents;
      }
    }
    if (options_.extendSong && frames > song_.totalFrames) {
      song_.totalFrames = static_cast<std::int32_t>(frames);
    }
    report.problems = std::move(problems_);
    return report;
  }

  void reportUnplayableKeys(const std::vector<Pending>& kept) {
    for (int c = 0; c < 16; ++c) {
      int count = 0, lowest = 127, highest = 0;
      std::vector<std::pair<int, int>> ranges = keyRanges(song_, c);
      for (const Pending& p : kept) {
        if (p.channel != c || p.kind != 1) continue;
        bool playable = std::any_of(ranges.begin(), ranges.end(), [&](auto r) {
          return r.first <= p.number && p.number <= r.second;
        });
        if (playable) continue;
        ++count;
        lowest = std::min(lowest, p.number);
        highest = std::max(highest, p.number);
      }
      if (count == 0) continue;
      std::string keys = lowest == highest
                             ? "key " + std::to_string(lowest)
                             : "keys " + std::to_string(lowest) + " to " + std::to_string(highest);
      problems_.push_back("song channel " + std::to_string(c) + ": " +
                          plural(count, "note", "notes") + " (" + keys +
                          ") outside its voice managers' key ranges will not sound" +
                          (ranges.empty() ? " (the channel has no voice managers yet)" : ""));
    }
  }

  Song& song_;
  const MidiImport& options_;
  std::string path_;
  std::map<int, int> trackChannels_;
  std::vector<Pending> pending_;
  std::map<std::pair<int, int>, std::vector<std::uint32_t>> open_;
  std::map<int, int> unmapped_;
  std::map<int, int> unmappedControllers_;
  std::map<int, int> ignored_;
  int badData_ = 0;
  int sysex_ = 0;
  std::vector<std::string> problems_;
};

}  // namespace

MidiReport importMidi(Song& song, const std::string& path, const MidiImport& options) {
  Importer importer(song, options, path);
  Smf smf = loadChecked(exemusic::readWholeFile(path), path);
  return importer.run(smf.get());
}

}  // namespace songkit
