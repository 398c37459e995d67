// The options of exemusic-render's song tools and what the tools share.
#include "tools/render/song_tools.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/engine.h"
#include "engine/render.h"

namespace exemusic {

// Builds a SongToolOptions from command-line arguments, then provides chunked rendering, progress
// display and file output. parseSongToolOption takes one argument at a time and reads channel
// lists through parseChannelList; checkSongToolOptions judges combinations, so it belongs after
// the last argument. renderChunks drives the engine and passes samples to a sink, which can report
// to a ProgressBar. Bad options surface as UsageError, failed writes as std::runtime_error.
ChannelSet parseChannelList(const std::string& text) {
  ChannelSet set;
  auto channel = [&](const std::string& part) {
    char* end = nullptr;
    long c = std::strtol(part.c_str(), &end, 10);
    if (part.empty() || *end != '\0' || part[0] == '-' || part[0] == '+' || c > 15) {
      throw UsageError("'" + text + "' is not a list of channels 0-15 (such as 2,5 or 0-3)");
    }
    return static_cast<int>(c);
  };
  std::size_t at = 0;
  // The <= lets an empty text or a trailing comma yield an empty part, which channel() rejects:
  // for "2," the second pass starts at 2, the size.
  while (at <= text.size()) {
    std::size_t comma = std::min(text.find(',', at), text.size());
    const std::string part = text.substr(at, comma - at);
    // Searching from index 1 leaves a leading '-' in the part, so "-3" is refused as a number
    // instead of read as a range.
    const std::size_t dash = part.find('-', 1);
    const int first = channel(dash == std::string::npos ? part : part.substr(0, dash));
    const int last = dash == std::string::npos ? first : channel(part.substr(dash + 1));
    if (last < first) throw UsageError("'" + part + "' is an empty range of channels");
    for (int c = first; c <= last; ++c) set.set(static_cast<std::size_t>(c));
    at = comma + 1;
  }
  return set;
}

bool parseSongToolOption(const std::string& arg, const std::function<std::string()>& value,
                         SongToolOptions& options) {
  if (arg == "--info") {
    options.info = true;
  } else if (arg == "--graph") {
    options.graph = value();
  } else if (arg == "--mute") {
    options.muted |= parseChannelList(value());
  } else if (arg == "--solo") {
    // Repeated --solo options add up; the optional stays empty until the first one, which kept()
    // reads as all channels.
    options.soloed = options.soloed.value_or(ChannelSet()) | parseChannelList(value());
  } else if (arg == "--stems") {
    options.stems = value();
  } else if (arg == "--play") {
    options.play = true;
  } else {
    return false;
  }
  return true;
}

void checkSongToolOptions(const SongToolOptions& options, bool outputGiven, bool stats) {
  if (options.stems && (outputGiven || stats || options.play)) {
    throw UsageError("--stems writes its own files: it excludes -o, --stats and --play");
  }
  if (options.stems && options.kept().none())
    throw UsageError("--mute and --solo leave no channel");
  if (options.play && stats) throw UsageError("--play and --stats exclude each other");
}

void ProgressBar::show(std::uint64_t done, const std::string& after) {
  if (!enabled_ || total_ == 0) return;
  int percent = static_cast<int>(std::min(done, total_) * 100 / total_);
  // Redraws only when the percentage or label changes; last_ starts at -1, so 0% is drawn too.
  if (percent == last_ && after == lastAfter_) return;
  last_ = percent;
  lastAfter_ = after;
  int filled = percent / 2;
  // The precision cuts the 50 marks to length and the width pads the rest: 37% gives 18 marks and
  // 32 spaces. The closing escape erases what a longer label left behind.
  std::fprintf(stderr, "\r[%.*s%*s] %3d%%%s\033[K", filled,
               "##################################################", 50 - filled, "", percent,
               after.c_str());
  std::fflush(stderr);
}

void ProgressBar::finish() {
  if (enabled_ && last_ >= 0) std::fputs("\r\033[K", stderr);
}

std::uint64_t renderChunks(Engine& engine, std::uint64_t total,
                           const std::function<bool(const float*, std::uint64_t)>& sink) {
  constexpr std::uint64_t kChunkFrames = 16384;
  // Two floats per frame.
  std::vector<float> chunk(2 * kChunkFrames);
  beginRender(engine);
  RenderCursor cursor;
  std::uint64_t done = 0;
  while (done < total) {
    std::uint64_t got;
    {
      // The inner block ends the mode before sink runs.
      RenderModeScope mode;
      got = renderFrames(engine, cursor, chunk.data(), std::min(kChunkFrames, total - done));
    }
    // Without this, a render that yields nothing would loop forever.
    if (got == 0) break;
    // Counted before sink is asked, so a chunk it stops on is included in the result.
    done += got;
    if (!sink(chunk.data(), got)) break;
  }
  return done;
}

void writeTextFile(const std::string& path, const std::string& text) {
  const std::string temp = path + ".partial-" + std::to_string(::getpid());
  std::FILE* file = std::fopen(temp.c_str(), "w");
  if (file == nullptr) throw std::runtime_error(path + ": " + std::strerror(errno));
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // Saved now because fclose may overwrite errno.
  const int error = errno;
  // fclose comes first so the file is closed on every path and its buffer flushed before the
  // rename; a failure leaves the old file in place.
  if (std::fclose(file) != 0 || !written || std::rename(temp.c_str(), path.c_str()) != 0) {
    const int reason = written ? errno : error;
    std::remove(temp.c_str());
    throw std::runtime_error(path + ": " + std::strerror(reason));
  }
}

std::string formatSongLength(double seconds) {
  int minutes = static_cast<int>(seconds / 60);
  char text[32];
  // Width 6 pads the seconds with zeros: 65.5 gives "1:05.500".
  std::snprintf(text, sizeof text, "%d:%06.3f", minutes, seconds - minutes * 60.0);
  return text;
}

}  // namespace exemusic
