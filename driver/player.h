// The player's main sequence and the small interfaces it reaches the machine through, so the
// sequence runs the same against the console, SDL and the engine as against test fakes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace exemusic::driver {

inline constexpr std::uint32_t kFrameRate = 44100;
inline constexpr std::uint32_t kPollMs = 128;
inline constexpr std::uint32_t kHeadStartMs = 10000;
inline constexpr std::uint32_t kNoSse41WaitMs = 5000;
// One progress mark per 1/70 of the song.
inline constexpr std::uint32_t kMarksPerSong = 70;
inline constexpr char kNoSse41Text[] = "Error: No SSE4.1 capable CPU detected. Enjoy the silence.";
inline constexpr char kOutputFile[] = "exemusic.wav";

// Standard output for the player's texts, standard error for its complaints.
class Console {
 public:
  virtual ~Console() = default;
  // Writes the text in one piece, exactly `length` bytes.
  virtual void write(const char* text, std::size_t length) = 0;
  // Writes one line (the text plus a line break) to standard error.
  virtual void error(const std::string& line) = 0;
  void write(const std::string& text) { write(text.data(), text.size()); }
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual void sleepMs(std::uint32_t ms) = 0;
};

class Keys {
 public:
  virtual ~Keys() = default;
  // Prepares reading keys (a terminal goes into non-canonical, no-echo mode).
  virtual void start() = 0;
  // Never blocks: true when Escape was pressed since the last call.
  virtual bool escapePressed() = 0;
};

class Processor {
 public:
  virtual ~Processor() = default;
  virtual bool hasSse41() = 0;
};

// What the audio output plays: the render buffer, readable below the count of frames the
// render thread has published, up to the song's end.
struct Playback {
  const float* frames = nullptr;
  std::uint32_t totalFrames = 0;
  const std::atomic<std::uint32_t>* renderedFrames = nullptr;
};

// Fills `count` frames of interleaved float stereo with the playback's frames from `first`
// on: the rendered ones as stored, the rest (not rendered yet, or past the end) as silence.
void fillPlayback(const Playback& playback, std::uint64_t first, float* out, std::uint32_t count);

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  // Opens the default output and starts playing from the first frame. When no device can be
  // opened it plays to a silent output paced in real time and says so on console.error.
  virtual void start(const Playback& playback, Console& console) = 0;
  // Frames played since the start.
  virtual std::uint64_t position() = 0;
  // Stops playback; called only once the output file is written.
  virtual void close() = 0;
};

// What the banner shows (as the song has it: the banner escapes control characters) and the
// file the song is written to.
struct SongInfo {
  std::string title;
  std::string author;
  std::uint32_t totalFrames = 0;
  std::string outputFile = kOutputFile;
};

// The engine side: the song, its initialisation and the render thread.
class Renderer {
 public:
  virtual ~Renderer() = default;
  // Reads and validates the song; throws std::runtime_error ("FILE: place: reason").
  virtual SongInfo load() = 0;
  // Initialises the engine; what it has to report (a bank that gives no waves) goes to
  // console.error.
  virtual void init(Console& console) = 0;
  virtual void start() = 0;
  virtual bool isDone() = 0;
  virtual Playback playback() = 0;
  // Waits for the render thread to end (it has, once isDone is true).
  virtual void finish() = 0;
};

struct PlayerParts {
  Processor& processor;
  Console& console;
  Clock& clock;
  Keys& keys;
  AudioOutput& audio;
  Renderer& renderer;
  // Where the file goes; null: the song's own output file, in the current directory.
  const char* outputPath = nullptr;
};

// "3:36": whole minutes and seconds, the seconds truncated.
std::string formatLength(std::uint32_t totalFrames);
// The ten banner lines, each with its line break but the last ("PlayPos: "); the song's texts
// with their control characters escaped.
std::vector<std::string> bannerLines(const SongInfo& song);

// The whole program; returns the exit status.
int runPlayer(PlayerParts& parts);

}  // namespace exemusic::driver
