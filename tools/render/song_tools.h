// exemusic-render's tools for working on a song: --info, --graph, --mute and --solo, --stems,
// --play. Their options, and what they share: rendering in chunks and the progress bar.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "engine/song_image.h"
#include "tools/render/song_streams.h"

namespace exemusic {

struct Engine;
class PlatformServices;

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct SongToolOptions {
  bool info = false;
  std::optional<std::string> graph;  // the DOT file to write
  ChannelSet muted;
  std::optional<ChannelSet> soloed;
  std::optional<std::string> stems;  // the folder for one WAV per channel
  bool play = false;

  // The channels whose notes are played.
  ChannelSet kept() const { return (soloed ? *soloed : ChannelSet().set()) & ~muted; }
  bool choosesChannels() const { return muted.any() || soloed.has_value(); }
};

// Takes `arg` when it is one of these options (value() reads the option's value); false when
// it is not. Throws UsageError.
bool parseSongToolOption(const std::string& arg, const std::function<std::string()>& value,
                         SongToolOptions& options);

// "2,5" or "0-3,9": channels 0 to 15.
ChannelSet parseChannelList(const std::string& text);

// What the renderer's other options and these allow together; throws UsageError.
void checkSongToolOptions(const SongToolOptions& options, bool outputGiven, bool stats);

class ProgressBar {
 public:
  ProgressBar(bool enabled, std::uint64_t total) : enabled_(enabled), total_(total) {}
  void show(std::uint64_t done, const std::string& after = "");
  void finish();

 private:
  bool enabled_;
  std::uint64_t total_;
  int last_ = -1;
  std::string lastAfter_;
};

// Renders the first `total` frames of an initialised engine a chunk at a time in the render
// mode, handing each chunk to `sink`, until it returns false; returns the frames rendered.
std::uint64_t renderChunks(Engine& engine, std::uint64_t total,
                           const std::function<bool(const float*, std::uint64_t)>& sink);

// Writes a text file whole: to a temporary file beside it, renamed over it at the end.
void writeTextFile(const std::string& path, const std::string& text);

// "3:36.000".
std::string formatSongLength(double seconds);

// --info: the song described on `out`.
void printSongInfo(std::FILE* out, const SongImage& song, PlatformServices& services);

// --graph: the song's node graph in Graphviz DOT.
std::string songGraphDot(const SongImage& song);

// "05-pad.wav": the stem file of a channel, its name made safe for a file name.
std::string stemFileName(int channel, const std::string& name);

// --stems: one WAV per channel with notes among `channels` in `folder`, `frames` each.
void renderStems(const SongImage& song, PlatformServices& services, ChannelSet channels,
                 const std::string& folder, std::uint64_t frames, bool progress);

// Whether playback may start with `rendered` of `total` frames done after `renderSeconds` of
// rendering: at the rate so far it will not catch up with the render before the end.
bool safelyAhead(std::uint64_t rendered, std::uint64_t total, double renderSeconds);

// --play: plays while rendering; writes `output` too when given.
void playWhileRendering(const SongImage& song, PlatformServices& services, std::uint64_t frames,
                        const std::optional<std::string>& output, bool progress);

}  // namespace exemusic
