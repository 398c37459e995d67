// --info: what a song holds, in words: its texts, form, channels, nodes, voice templates,
// samples, bank waves and speech.
#include <algorithm>
#include <map>
#include <string>

#include "engine/node_types.h"
#include "platform/platform_services.h"
#include "platform/printable.h"
#include "tools/render/node_words.h"
#include "tools/render/song_graph.h"
#include "tools/render/song_tools.h"

namespace exemusic {
namespace {

// A text of the song, escaped for the terminal; "-" when there is none.
std::string shown(const std::string& text) {
  return text.empty() ? "-" : printable(text);
}

// Gives "3 (Bass)" for a named channel and plain "3" for one without a name.
std::string channelLabel(const SongMetadata& metadata, int channel) {
  const std::string& name = metadata.channelNames[channel];
  return std::to_string(channel) + (name.empty() ? "" : " (" + printable(name) + ")");
}

// A channel is listed if it has notes, controller events or a name, so a named but silent channel
// still appears, with zero counts. The name column pads to 20 characters but does not cut longer
// names.
void printChannels(std::FILE* out, const SongImage& song) {
  const auto events = channelEvents(song);
  std::fprintf(out, "channels:\n");
  bool any = false;
  for (int c = 0; c < kChannels; ++c) {
    const ChannelEvents& e = events[c];
    if (!e.hasNotes() && e.controllers == 0 && song.metadata.channelNames[c].empty()) continue;
    any = true;
    std::fprintf(out, "  %2d  %-20s  %6u notes  %6u controller events\n", c,
                 shown(song.metadata.channelNames[c]).c_str(), e.noteOns, e.controllers);
  }
  if (!any) std::fprintf(out, "  none\n");
}

// Nodes are counted by label, so types that share a label share a line. The map sorts the lines by
// label, and their counts add up to the total printed above them.
void printNodes(std::FILE* out, const SongGraph& graph) {
  std::map<std::string, int> counts;
  for (const auto& [index, node] : graph.nodes) ++counts[typeLabel(node.type)];
  std::fprintf(out, "nodes: %zu descriptions\n", graph.nodes.size());
  for (const auto& [label, count] : counts) std::fprintf(out, "  %5d  %s\n", count, label.c_str());
}

void printTemplates(std::FILE* out, const SongGraph& graph) {
  std::fprintf(out, "voice templates:\n");
  if (graph.templates.empty()) std::fprintf(out, "  none\n");
  for (const VoiceTemplate& voice : graph.templates) {
    std::string channels;
    for (int c : voice.channels) {
      channels += (channels.empty() ? "" : ", ") + channelLabel(graph.song->metadata, c);
    }
    // The manager must itself be a node of the graph, as must each node of the voice below; at()
    // throws otherwise.
    const GraphNode& manager = graph.nodes.at(voice.manager);
    std::fprintf(out, "  manager at word %u (channel %s; %s): %zu nodes\n", voice.manager,
                 channels.empty() ? "none" : channels.c_str(),
                 describeParams(manager.type, manager.params).c_str(), voice.nodes.size());
    // Nodes of one label are folded into one entry, with a count from two upwards: three of A and
    // one of B print as "A x3, B".
    std::map<std::string, int> counts;
    for (std::uint32_t index : voice.nodes) ++counts[typeLabel(graph.nodes.at(index).type)];
    std::string line;
    for (const auto& [label, count] : counts) {
      line += (line.empty() ? "" : ", ") + label + (count > 1 ? " x" + std::to_string(count) : "");
    }
    std::fprintf(out, "    %s\n", line.c_str());
  }
}

void printSources(std::FILE* out, const SongGraph& graph, PlatformServices& services) {
  std::fprintf(out, "samples:\n");
  if (graph.samples.empty()) std::fprintf(out, "  none\n");
  // The length uses the sample's own rate: 11025 frames at 22050 Hz are 0.50 s.
  for (const SongSample& s : graph.samples) {
    std::fprintf(out, "  slot %2u  %5u Hz  %8llu frames (%.2f s)\n", s.slot, s.rate,
                 static_cast<unsigned long long>(s.frames()),
                 static_cast<double>(s.frames()) / s.rate);
  }
  // Keyed by wave number, so a wave that several nodes play is listed once, and in ascending
  // order.
  std::map<unsigned, int> waves;
  for (const auto& [index, node] : graph.nodes) {
    if (node.type == type::kDlsWave) ++waves[node.params[0]];
  }
  std::fprintf(out, "bank waves:\n");
  if (waves.empty()) std::fprintf(out, "  none\n");
  // The bank is asked for only when the song uses a bank wave; a song without any is described
  // without touching it.
  const SoundBank* bank = waves.empty() ? nullptr : &services.bank();
  for (const auto& [wave, uses] : waves) {
    // The number comes from the song and may lie beyond the bank's list, so it is checked before
    // it serves as an index. A wave that is not there keeps its line, with a note in place of the
    // name.
    const bool known = bank != nullptr && wave < bank->waves.size();
    std::fprintf(out, "  %3u  %s\n", wave,
                 known ? shown(bank->waves[wave].name).c_str() : "(not in the bank)");
  }
  std::fprintf(out, "speech:\n");
  bool anySpeech = false;
  // Extra data may belong to nodes of other types, so the type is checked first, and anySpeech
  // rather than an empty map decides whether "none" is printed.
  for (const auto& [index, text] : graph.extraData) {
    if (graph.nodes.at(index).type != type::kSpeech) continue;
    anySpeech = true;
    // The stored text ends with its NUL byte.
    std::fprintf(out, "  word %u: %s\n", index, printable(text.substr(0, text.size() - 1)).c_str());
  }
  if (!anySpeech) std::fprintf(out, "  none\n");
}

}  // namespace

// The header lines need just the metadata and the sequence header. The graph is read once, after
// them, and shared by the sections on nodes, voices and sources.
void printSongInfo(std::FILE* out, const SongImage& song, PlatformServices& services) {
  const SongMetadata& m = song.metadata;
  const SequenceHeader header = song.header();
  std::fprintf(out, "title:           %s\n", shown(m.title).c_str());
  std::fprintf(out, "author:          %s\n", shown(m.author).c_str());
  // A comment's line breaks start new lines, under its first; each line escaped on its own.
  std::string comment;
  // With "a\nb" the first pass takes "a" (from 0, end 1), the second "b" (from 2, end 3), and from
  // = 4 ends the loop. A last line without a break ends at the text's size, as min turns find's
  // npos into that. The <= lets a trailing break give an empty last line. The 17 spaces are the
  // width of the label column.
  for (std::size_t from = 0; from <= m.comment.size();) {
    const std::size_t end = std::min(m.comment.find('\n', from), m.comment.size());
    if (from != 0) comment += "\n" + std::string(17, ' ');
    comment += printable(m.comment.substr(from, end - from));
    from = end + 1;
  }
  // The test is on the stored comment.
  std::fprintf(out, "comment:         %s\n", m.comment.empty() ? "-" : comment.c_str());
  // Dividing by a floating-point rate keeps the fraction of a second: 66150 frames are 1.5 s, not
  // 1.
  std::fprintf(out, "length:          %s (%d frames)\n",
               formatSongLength(header.totalFrames / 44100.0).c_str(), header.totalFrames);
  std::fprintf(out, "tempo:           %g bpm\n", static_cast<double>(header.tempo));
  std::fprintf(out, "frames per tick: %u\n", header.framesPerTick);
  const SongGraph graph = readSongGraph(song);
  printChannels(out, song);
  printNodes(out, graph);
  printTemplates(out, graph);
  printSources(out, graph, services);
}

}  // namespace exemusic
