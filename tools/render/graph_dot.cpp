// --graph: a song's node graph in Graphviz DOT. Signals flow downward to the root at the
// bottom; every channel's list, managers and voice templates form a group.
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "engine/node_types.h"
#include "platform/printable.h"
#include "tools/render/node_words.h"
#include "tools/render/song_graph.h"
#include "tools/render/song_tools.h"

namespace exemusic {
namespace {

// A text inside a DOT string: printable, with quotes and backslashes escaped.
std::string dotText(const std::string& text) {
  // The quotes and backslashes are escaped after printable has run, so those it puts into the text
  // are escaped too. The text say "hi" comes out as say \"hi\", which cannot end the surrounding
  // DOT string early.
  std::string out;
  for (char c : printable(text)) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Node definitions, edges and the root's rank line all take their names from here, so word index
// 12 is n12 in each of them.
std::string nodeId(std::uint32_t index) {
  return "n" + std::to_string(index);
}

// A type without an entry counts as having fixed inputs, so its edges still get labels.
bool variableInputs(int type) {
  const NodeTypeInfo* info = nodeTypeInfo(type);
  return info != nullptr && info->inputs == kVariableInputs;
}

// Good for one write() only: the text and the set of placed nodes build up in the members and are
// not reset. The graph is held by reference and must outlive the writer.
class DotWriter {
 public:
  explicit DotWriter(const SongGraph& graph) : graph_(graph) {}

  // placeGroups has to run first, because the loops after it read the groups and the placed set it
  // fills. Each later loop draws what the earlier ones left: channel groups, then voices that no
  // channel uses, then loose nodes.
  std::string write() {
    const SongMetadata& m = graph_.song->metadata;
    // newrank makes Graphviz rank the graph as a whole instead of each cluster by itself, which
    // matters for the rank line at the end.
    out_ << "digraph song {\n  label=\"" << dotText(m.title.empty() ? "song" : m.title)
         << (m.author.empty() ? "" : " by " + dotText(m.author)) << "\";\n"
         << "  labelloc=t;\n  newrank=true;\n  node [shape=box, fontname=\"Helvetica\", "
            "fontsize=10];\n"
         << "  edge [fontname=\"Helvetica\", fontsize=8];\n";
    placeGroups();
    for (int c = 0; c < kChannels; ++c) writeChannel(c);
    for (std::size_t t = 0; t < graph_.templates.size(); ++t) {
      if (graph_.templates[t].channels.empty()) writeTemplate(t, "  ");
    }
    for (const auto& [index, node] : graph_.nodes) {
      if (placed_.count(index) == 0) writeNode(node, "  ");
    }
    // Edges come last and outside the groups. Graphviz puts a node into a cluster when it is
    // mentioned inside it, so an edge written in a group could pull a foreign node into that box.
    for (const auto& [index, node] : graph_.nodes) writeEdges(node);
    out_ << "  { rank=sink; " << nodeId(0) << "; }\n}\n";
    return out_.str();
  }

 private:
  // Which channel group each list, AutoOff and manager goes into: the first that holds it.
  void placeGroups() {
    // Channels go in ascending order, and insert(...).second is true just the first time, so a
    // list shared by channels 0 and 3 is drawn in channel 0. The second index is word 3 for
    // channel 0, word 6 for channel 1 and so on. An index without a node is skipped, since
    // writeChannel looks its members up with at(), which throws on a missing key.
    for (int c = 0; c < kChannels; ++c) {
      std::set<std::uint32_t>& members = channelMembers_[c];
      for (std::uint32_t index : {graph_.channelLists[c], std::uint32_t(3 * (c + 1))}) {
        if (graph_.nodes.count(index) != 0 && placed_.insert(index).second) members.insert(index);
      }
      // A voice used by channels 2 and 5 belongs to 2, the front of its list. writeChannel applies
      // the same test, which keeps the two in step.
      for (const VoiceTemplate& voice : graph_.templates) {
        if (!voice.channels.empty() && voice.channels.front() == c &&
            placed_.insert(voice.manager).second) {
          members.insert(voice.manager);
        }
      }
    }
    // Nodes of a voice are drawn by writeTemplate, so they are marked here to keep write() from
    // drawing them again at the top level.
    for (const auto& [index, node] : graph_.nodes) {
      if (node.voiceTemplate >= 0) placed_.insert(index);
    }
  }

  std::string channelName(int c) const {
    const std::string& name = graph_.song->metadata.channelNames[c];
    return "channel " + std::to_string(c) + (name.empty() ? "" : " (" + dotText(name) + ")");
  }

  // A channel without members gets no box. The name must begin with "cluster", or Graphviz would
  // draw no frame around the subgraph.
  void writeChannel(int c) {
    if (channelMembers_[c].empty()) return;
    out_ << "  subgraph cluster_channel_" << c << " {\n    label=\"" << channelName(c)
         << "\";\n    style=rounded;\n";
    for (std::uint32_t index : channelMembers_[c]) writeNode(graph_.nodes.at(index), "    ");
    for (std::size_t t = 0; t < graph_.templates.size(); ++t) {
      const VoiceTemplate& voice = graph_.templates[t];
      if (!voice.channels.empty() && voice.channels.front() == c) writeTemplate(t, "    ");
    }
    out_ << "  }\n";
  }

  void writeTemplate(std::size_t t, const std::string& indent) {
    const VoiceTemplate& voice = graph_.templates[t];
    out_ << indent << "subgraph cluster_voice_" << t << " {\n"
         << indent << "  label=\"voice of the manager at word " << voice.manager << "\";\n"
         << indent << "  style=dashed;\n";
    // A voice may list a node that is assigned to another one; the node's own voiceTemplate
    // decides which box draws it, so that it is not defined twice.
    for (std::uint32_t index : voice.nodes) {
      const GraphNode& node = graph_.nodes.at(index);
      if (node.voiceTemplate == static_cast<int>(t)) writeNode(node, indent + "  ");
    }
    out_ << indent << "}\n";
  }

  // The "\\n" pieces put a backslash and an n into the file, which DOT reads as a line break. They
  // are added outside dotText, which would double the backslash and show it as text.
  void writeNode(const GraphNode& node, const std::string& indent) {
    std::string label = typeLabel(node.type);
    const NodeTypeInfo* info = nodeTypeInfo(node.type);
    if (info != nullptr && info->paramWords != 0) {
      const std::string words = describeParams(node.type, node.params);
      if (!words.empty()) label += "\\n" + dotText(words);
    }
    // A constant input becomes a line of the label, and writeEdges skips it by the same isConstant
    // test, so an input shows up either as text or as an edge.
    for (std::size_t i = 0; i < node.inputs.size(); ++i) {
      if (!graph_.isConstant(node.inputs[i])) continue;
      label += "\\n" + inputName(node.type, static_cast<int>(i)) + " = " +
               graph_.constantText(node.inputs[i]);
    }
    // The last byte of the stored text is its NUL and is cut off; the escaped quotes around the
    // rest appear in the drawing.
    if (node.type == type::kSpeech && graph_.extraData.count(node.index) != 0) {
      const std::string& text = graph_.extraData.at(node.index);
      label += "\\n\\\"" + dotText(text.substr(0, text.size() - 1)) + "\\\"";
    }
    out_ << indent << nodeId(node.index) << " [label=\"" << label << "\"";
    if (!node.global) out_ << ", style=rounded";
    if (node.index == 0) out_ << ", penwidth=2";
    out_ << "];\n";
  }

  // Edges run from the input to the node that reads it, which is what makes signals flow downward
  // in Graphviz's default top-to-bottom layout.
  void writeEdges(const GraphNode& node) {
    for (std::size_t i = 0; i < node.inputs.size(); ++i) {
      const std::uint32_t input = node.inputs[i];
      if (graph_.isConstant(input)) continue;
      out_ << "  " << nodeId(input) << " -> " << nodeId(node.index);
      if (!variableInputs(node.type)) {
        out_ << " [label=\"" << inputName(node.type, static_cast<int>(i)) << "\"";
        // A manager's voice is a template it instantiates, not a signal it reads.
        if (node.type == type::kVoiceManager && i == 0) out_ << ", style=dashed";
        out_ << "]";
      }
      out_ << ";\n";
    }
  }

  const SongGraph& graph_;
  std::ostringstream out_;
  // Nodes that a channel group or a voice takes care of; write() draws the others at the top
  // level.
  std::set<std::uint32_t> placed_;
  // The nodes drawn directly in each channel's box, apart from its voices. The ordered sets make
  // the output the same for the same graph.
  std::map<int, std::set<std::uint32_t>> channelMembers_;
};

}  // namespace

// The graph is a named local because the writer keeps a reference to it.
std::string songGraphDot(const SongImage& song) {
  const SongGraph graph = readSongGraph(song);
  return DotWriter(graph).write();
}

}  // namespace exemusic
