// MIDI import: files written with libsmf here in the test, read into songs; what does not fit is
// reported, and a truncated or malformed file is an error naming the file and the place.
#include "songkit/midi.h"

#include <gtest/gtest.h>
#include <smf.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/sequencer.h"
#include "engine/song_image.h"
#include "songkit/nodes.h"
#include "songkit/voices.h"

namespace exemusic {
namespace {

using namespace songkit;

// A Standard MIDI File built with libsmf, saved under the test's name.
class MidiFile {
 public:
  explicit MidiFile(int ppqn = 96) : smf_(smf_new()) { EXPECT_EQ(smf_set_ppqn(smf_, ppqn), 0); }
  ~MidiFile() {
    smf_delete(smf_);
    for (const std::string& path : written_) std::filesystem::remove(path);
  }
  MidiFile(const MidiFile&) = delete;
  MidiFile& operator=(const MidiFile&) = delete;

  smf_track_t* track() {
    smf_track_t* t = smf_track_new();
    smf_add_track(smf_, t);
    return t;
  }
  // A channel message of two or three bytes (third -1 for two).
  static void message(smf_track_t* t, int pulses, int status, int data1, int data2 = -1) {
    smf_track_add_event_pulses(t, smf_event_new_from_bytes(status, data1, data2), pulses);
  }
  static void note(smf_track_t* t, int pulses, int length, int channel, int key, int velocity) {
    message(t, pulses, 0x90 | channel, key, velocity);
    message(t, pulses + length, 0x80 | channel, key, 0);
  }
  static void tempo(smf_track_t* t, int pulses, int microsecondsPerQuarter) {
    unsigned char meta[6] = {0xFF,
                             0x51,
                             3,
                             static_cast<unsigned char>(microsecondsPerQuarter >> 16),
                             static_cast<unsigned char>(microsecondsPerQuarter >> 8),
                             static_cast<unsigned char>(microsecondsPerQuarter)};
    smf_track_add_event_pulses(t, smf_event_new_from_pointer(meta, 6), pulses);
  }
  std::string save(const std::string& suffix = "") {
    std::string path = pathFor(suffix);
    EXPECT_EQ(smf_save(smf_, path.c_str()), 0);
    return path;
  }
  // The saved file's bytes, for corrupting.
  std::vector<std::uint8_t> bytes() {
    std::ifstream in(save(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::string write(const std::vector<std::uint8_t>& bytes, const std::string& suffix) {
    std::string path = pathFor(suffix);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }

 private:
  // A file of the test's own, removed with this object.
  std::string pathFor(const std::string& suffix) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    written_.push_back((std::filesystem::temp_directory_path() /
                        (std::string("exemusic_midi_") + test->name() + suffix + ".mid"))
                           .string());
    return written_.back();
  }
  smf_t* smf_;
  std::vector<std::string> written_;
};

// The song's events as stored: channel, kind, tick, number, value.
struct Stored {
  int channel, kind;
  std::uint32_t tick;
  int number, value;
  bool operator==(const Stored&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Stored& e) {
  return out << "{" << e.channel << " " << e.kind << " @" << e.tick << " " << e.number << " "
             << e.value << "}";
}

std::vector<Stored> storedEvents(const Song& song) {
  SongImage image = parseSongFile(song.build());
  decodeStreamArea(image.sequenceBlock.data());
  std::vector<Stored> events;
  const std::uint8_t* p = image.sequenceBlock.data() + 16;
  for (std::uint32_t header; (header = readU32(p)) != 0xFFFFFFFFu;) {
    p += 4;
    std::uint32_t n = header & 0xFFFF, kind = header >> 24 & 0xF;
    for (std::uint32_t j = 0; j < n; ++j) {
      events.push_back({static_cast<int>(header >> 28), static_cast<int>(kind),
                        p[j] | p[n + j] << 8 | static_cast<std::uint32_t>(p[2 * n + j]) << 16,
                        kind == 3 ? static_cast<int>(header >> 16 & 0xFF) : p[3 * n + j],
                        kind == 3   ? p[3 * n + j]
                        : kind == 1 ? p[4 * n + j]
                                    : 0});
    }
    p += eventBytes(kind) * n;
  }
  return events;
}

// Channel c plays keys lowest..highest (an empty voice, enough for the key checks).
void instrument(Song& song, int channel, int lowest, int highest) {
  NodeRef voice;
  {
    VoiceScope scope(song.graph);
    voice = envelopedVoice(song.graph, 0.0, adsr(song.graph, {}));
  }
  song.channelList(channel,
                   {voiceManager(song.graph, voice, {.lowestKey = lowest, .highestKey = highest})});
}

// Ten seconds, every channel playing every key into the root.
Song tenSecondSong() {
  Song song;
  song.totalFrames = 441000;
  std::vector<In> channels;
  for (int c = 0; c < 16; ++c) {
    instrument(song, c, 0, 127);
    channels.push_back(song.channelOutput(c, song.channelList(c, song.channelManagers(c)), 1.0));
  }
  song.setOutput(mix(song.graph, channels), 1.0);
  return song;
}

std::string importError(const std::string& path, const MidiImport& options = {}) {
  Song song = tenSecondSong();
  try {
    importMidi(song, path, options);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

TEST(MidiImport, NotesAndControllersAtTheTempoMapsTimes) {
  // A type 1 file: a tempo track (120 bpm, then 60 bpm from beat 4) and a track playing on two
  // MIDI channels. 96 pulses a beat; a song tick is 64 frames.
  MidiFile file;
  smf_track_t* tempo = file.track();
  MidiFile::tempo(tempo, 0, 500000);
  MidiFile::tempo(tempo, 384, 1000000);
  smf_track_t* notes = file.track();
  MidiFile::note(notes, 96, 48, 0, 60, 100);    // 0.5 s, a quarter second long
  MidiFile::note(notes, 480, 96, 1, 43, 90);    // 2 s + 1 beat at 60 bpm: 3 s, 1 s long
  MidiFile::message(notes, 480, 0xB1, 74, 64);  // a controller on MIDI channel 1
  Song song = tenSecondSong();
  MidiReport report = importMidi(song, file.save(), {.channels = {{0, 2}, {1, 5}}});
  EXPECT_EQ(report.notes, 2);
  EXPECT_EQ(report.controllerEvents, 1);
  EXPECT_EQ(report.problems, std::vector<std::string>{
                                 "the file changes tempo 1 time: the notes follow, tempo-synced "
                                 "nodes keep the song's one tempo"});
  // Ticks: floor(seconds × 44100 / 64).
  EXPECT_EQ(storedEvents(song), (std::vector<Stored>{{2, 0, 516, 60, 0},
                                                     {2, 1, 344, 60, 100},
                                                     {5, 0, 2756, 43, 0},
                                                     {5, 1, 2067, 43, 90},
                                                     {5, 3, 2067, 74, 64}}));
  EXPECT_EQ(song.tempo, 120.0f);  // unchanged unless asked
}

TEST(MidiImport, TypeZeroByChannelsAndTheFilesTempo) {
  MidiFile file;
  smf_track_t* t = file.track();
  MidiFile::tempo(t, 0, 400000);  // 150 bpm
  MidiFile::note(t, 0, 96, 9, 36, 127);
  MidiFile::note(t, 96, 96, 3, 64, 50);
  Song song = tenSecondSong();
  MidiReport report = importMidi(song, file.save(), {.start = seconds(1), .takeTempo = true});
  EXPECT_TRUE(report.problems.empty());
  EXPECT_EQ(song.tempo, 150.0f);
  // From 1 s on: beats of 0.4 s.
  EXPECT_EQ(
      storedEvents(song),
      (std::vector<Stored>{
          {3, 0, 1240, 64, 0}, {3, 1, 964, 64, 50}, {9, 0, 964, 36, 0}, {9, 1, 689, 36, 127}}));
}

TEST(MidiImport, ByTracksAtMostSixteen) {
  MidiFile file;
  for (int t = 0; t < 18; ++t) MidiFile::note(file.track(), 0, 96, 0, 40 + t, 100);
  Song song = tenSecondSong();
  MidiReport report = importMidi(song, file.save(), {.from = MidiImport::Source::kTracks});
  EXPECT_EQ(report.notes, 16);
  EXPECT_EQ(report.problems,
            (std::vector<std::string>{
                "track 17 not imported: more than 16 tracks play, and a song has 16 channels",
                "track 18 not imported: more than 16 tracks play, and a song has 16 channels"}));
  std::vector<Stored> events = storedEvents(song);
  EXPECT_EQ(events.back(), (Stored{15, 1, 0, 55, 100}));  // track 16 on song channel 15
}

TEST(MidiImport, WhatDoesNotFitIsReported) {
  MidiFile file;
  smf_track_t* t = file.track();
  MidiFile::note(t, 0, 96, 0, 30, 100);    // below the manager's range
  MidiFile::note(t, 96, 96, 0, 50, 100);   // in range
  MidiFile::note(t, 192, 96, 0, 90, 100);  // above
  MidiFile::note(t, 0, 96, 1, 60, 100);    // MIDI channel 1: not mapped
  MidiFile::message(t, 0, 0xB0, 1, 10);    // controller 1: mapped to 74
  MidiFile::message(t, 10, 0xB0, 7, 100);  // controller 7: not mapped
  MidiFile::message(t, 20, 0xE0, 0, 64);   // pitch bends
  MidiFile::message(t, 30, 0xE0, 0, 65);
  MidiFile::message(t, 0, 0xC0, 5);              // a program change
  MidiFile::note(t, 96 * 40, 96, 0, 50, 100);    // 20 s: after the song's end
  MidiFile::message(t, 96 * 41, 0x90, 52, 100);  // a note that never ends
  Song song = tenSecondSong();
  instrument(song, 0, 36, 72);
  std::string path = file.save();
  MidiReport report = importMidi(song, path, {.channels = {{0, 0}}, .controllers = {{1, 74}}});
  EXPECT_EQ(report.notes, 3);
  EXPECT_EQ(report.controllerEvents, 1);
  EXPECT_EQ(report.problems,
            (std::vector<std::string>{
                "1 note never ends in the file; ended at the file's last event",
                "4 events after the song's end not imported (extendSong lengthens the song)",
                "song channel 0: 2 notes (keys 30 to 90) outside its voice managers' key ranges "
                "will not sound",
                "MIDI channel 1 (of 0..15) not mapped: 2 events not imported",
                "controller 7 not mapped: 1 event not imported",
                "1 program change message not imported (a song has notes and controllers only)",
                "2 pitch bend messages not imported (a song has notes and controllers only)"}));

  // Asked to, the song grows to the last event and a tail.
  Song longer = tenSecondSong();
  report = importMidi(longer, path, {.channels = {{0, 0}}, .extendSong = true, .tail = seconds(2)});
  EXPECT_EQ(report.notes, 5);
  // The hanging note starts at the file's last event, 20.5 s (tick 14125), and ends a tick
  // later; then two seconds.
  EXPECT_EQ(longer.totalFrames, (14126 + 1) * 64 + 88200);
}

TEST(MidiImport, DataBytesAbove127AreReportedNotImported) {
  // libsmf passes on whatever bytes follow a status byte: a key of 188 and a controller value
  // of 228 once reached the song and made it an invalid song file.
  MidiFile file;
  smf_track_t* t = file.track();
  MidiFile::note(t, 0, 96, 0, 60, 100);
  MidiFile::message(t, 10, 0xB0, 7, 100);
  std::vector<std::uint8_t> bytes = file.bytes();
  auto patch = [&](std::vector<std::uint8_t> message, std::size_t index, std::uint8_t value) {
    auto at = std::search(bytes.begin(), bytes.end(), message.begin(), message.end());
    ASSERT_NE(at, bytes.end());
    at[static_cast<long>(index)] = value;
  };
  patch({0x90, 60, 100}, 1, 0xBC);
  patch({0xB0, 7, 100}, 2, 0xE4);
  Song song = tenSecondSong();
  MidiReport report = importMidi(song, file.write(bytes, "_data"), {});
  EXPECT_EQ(report.notes, 0);
  EXPECT_EQ(report.controllerEvents, 0);
  EXPECT_NE(std::find(report.problems.begin(), report.problems.end(),
                      "2 messages with a data byte above 127 not imported (malformed)"),
            report.problems.end());
  EXPECT_NO_THROW(exemusic::parseSongFile(song.build()));
}

TEST(MidiImport, EventsTooLateForASongAreRefusedAsTheFilesProblem) {
  // A note at 12200 s (beat 24400 at 120 bpm): tick 8407282, within what a song can time, but
  // its frames are more than a WAV header can count. The song stays as it was.
  MidiFile file;
  MidiFile::note(file.track(), 96 * 24400, 96, 0, 60, 100);
  Song song = tenSecondSong();
  std::string path = file.save();
  EXPECT_EQ(importError(path, {.extendSong = true}).rfind(path + ": too long for a song (", 0), 0u)
      << importError(path, {.extendSong = true});
  EXPECT_THROW(importMidi(song, path, {.extendSong = true}), std::runtime_error);
  EXPECT_EQ(song.totalFrames, 441000);

  // Past every tick a song can count (one pulse a beat, 16.8 s a beat, 400000 beats): a file
  // problem like the other, not a wrong argument.
  MidiFile slow(1);
  smf_track_t* t = slow.track();
  MidiFile::tempo(t, 0, 0xFFFFFF);
  MidiFile::note(t, 400000, 1, 0, 60, 100);
  path = slow.save("_slow");
  EXPECT_EQ(importError(path).rfind(path + ": too long for a song (an event at 6710886", 0), 0u)
      << importError(path);
}

TEST(MidiImport, ANoteOffInItsNoteOnsTickWaitsATick) {
  // A note shorter than a tick would otherwise be switched off before it starts.
  Song song = tenSecondSong();
  MidiFile fast(9600);  // 9600 pulses a beat: one pulse is 52 µs, far under a tick
  MidiFile::note(fast.track(), 0, 1, 0, 60, 100);
  importMidi(song, fast.save(), {});
  EXPECT_EQ(storedEvents(song), (std::vector<Stored>{{0, 0, 1, 60, 0}, {0, 1, 0, 60, 100}}));
}

TEST(MidiImport, FilesThatCannotBeReadNameThePlace) {
  MidiFile file;
  smf_track_t* tempo = file.track();
  MidiFile::tempo(tempo, 0, 500000);
  smf_track_t* t = file.track();
  MidiFile::note(t, 0, 96, 0, 60, 100);
  std::vector<std::uint8_t> good = file.bytes();
  // Header 14 bytes; the tempo track: 8-byte chunk header + 11 bytes (tempo, end of track);
  // the second track from byte 33.
  ASSERT_EQ(std::string(good.begin() + 33, good.begin() + 37), "MTrk");
  std::size_t length = good.size() - 41;

  std::vector<std::uint8_t> truncated(good.begin(), good.end() - 5);
  std::string path = file.write(truncated, "_truncated");
  EXPECT_EQ(importError(path), path + ": track 2 at byte 33: " + std::to_string(length) +
                                   " bytes announced, " + std::to_string(length - 5) +
                                   " present (truncated file)");

  std::vector<std::uint8_t> badStatus = good;
  badStatus[33 + 8 + 1] = 0xF4;  // the note-on's status byte: no such message
  path = file.write(badStatus, "_status");
  EXPECT_EQ(importError(path).substr(0, path.size() + 31),
            path + ": track 2 at byte 33: malformed");

  // Tracks libsmf itself would stop the program on: events that use up the track without an
  // End of Track event, an escaped (0xF7) event, times past what it counts in an int, a data
  // byte after a system exclusive message.
  auto changedTrack2 = [&](const std::vector<std::uint8_t>& first, std::size_t dropped) {
    std::vector<std::uint8_t> bytes(good.begin(), good.end() - static_cast<long>(dropped));
    bytes.insert(bytes.begin() + 41, first.begin(), first.end());
    std::size_t n = length + first.size() - dropped;
    for (int i = 0; i < 4; ++i) bytes[37 + i] = static_cast<std::uint8_t>(n >> (24 - 8 * i));
    return bytes;
  };
  std::vector<std::uint8_t> farApart;
  for (int i = 0; i < 9; ++i) farApart.insert(farApart.end(), {0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 1, 0});
  const std::pair<std::vector<std::uint8_t>, std::string> stopping[] = {
      {changedTrack2({}, 4), "the track ends without an End of Track event"},
      {changedTrack2({0, 0xF7, 1, 0x40}, 0), "byte 42: an escaped (0xF7) event"},
      {changedTrack2(farApart, 0), "byte 97: event times pass 2^31 pulses"},
      {changedTrack2({0, 0xF0, 1, 0xF7, 0, 5}, 0),
       "byte 46: a system exclusive message by running status"},
  };
  for (const auto& [bytes, reason] : stopping) {
    path = file.write(bytes, "_stopping");
    EXPECT_EQ(importError(path), path + ": track 2 at byte 33: " + reason);
  }

  // Headers libsmf refuses without freeing what it allocated for them.
  std::vector<std::uint8_t> noDivision = good;
  noDivision[12] = noDivision[13] = 0;
  path = file.write(noDivision, "_division");
  EXPECT_EQ(importError(path), path + ": byte 12: the time division is 0 pulses a beat");
  std::vector<std::uint8_t> noTracks(good.begin(), good.begin() + 14);
  noTracks[11] = 0;
  path = file.write(noTracks, "_none");
  EXPECT_EQ(importError(path), path + ": byte 10: the header announces no tracks");

  std::vector<std::uint8_t> type2 = good;
  type2[9] = 2;
  path = file.write(type2, "_type2");
  EXPECT_EQ(importError(path), path + ": a type 2 file (independent sequences) cannot be imported");

  std::vector<std::uint8_t> fewerTracks = good;
  fewerTracks[11] = 3;
  path = file.write(fewerTracks, "_tracks");
  EXPECT_EQ(importError(path), path + ": the header announces 3 tracks, the file holds 2");

  path = file.write({'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 0, 0}, "_wave");
  EXPECT_EQ(importError(path), path + ": not a Standard MIDI File (no MThd header)");

  EXPECT_EQ(importError("/nonexistent/tune.mid"),
            "/nonexistent/tune.mid: cannot read: No such file or directory");
}

TEST(MidiImport, MappingsOutsideTheSongAreRefusedBeforeAnythingChanges) {
  MidiFile file;
  MidiFile::note(file.track(), 0, 96, 0, 60, 100);
  std::string path = file.save();
  Song song = tenSecondSong();
  EXPECT_THROW(importMidi(song, path, {.channels = {{0, 16}}}), std::invalid_argument);
  EXPECT_THROW(importMidi(song, path, {.controllers = {{7, 128}}}), std::invalid_argument);
  EXPECT_TRUE(storedEvents(song).empty());
}

}  // namespace
}  // namespace exemusic
