// songkit: writes song files from C++ descriptions. A song is a graph of nodes (built with the
// typed helpers of songkit/nodes.h) plus per-channel events, patterns, extra data and samples.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace songkit {

// A node of the graph being built.
struct NodeRef {
  std::uint32_t id = 0xFFFFFFFFu;
  bool valid() const { return id != 0xFFFFFFFFu; }
};

struct Stereo {
  float left;
  float right;
};

// A node input: another node, a mono constant or a stereo constant.
class In {
 public:
  In(NodeRef node) : kind_(Kind::kNode), node_(node) {}  // NOLINT: inputs read naturally
  In(double mono) : kind_(Kind::kMono), left_(static_cast<float>(mono)), right_(left_) {}  // NOLINT
  In(Stereo value) : kind_(Kind::kStereo), left_(value.left), right_(value.right) {}       // NOLINT

  enum class Kind { kNode, kMono, kStereo };
  Kind kind() const { return kind_; }
  NodeRef node() const { return node_; }
  float left() const { return left_; }
  float right() const { return right_; }

 private:
  Kind kind_;
  NodeRef node_{};
  float left_ = 0;
  float right_ = 0;
};

class Graph {
 public:
  // Adds a node description; global or per-voice as the current scope says.
  NodeRef add(int type, std::vector<In> inputs, std::vector<std::uint16_t> params = {});
  // Changes an input after the fact, for feedback paths and forward references.
  void setInput(NodeRef node, int input, In value);

  bool perVoice() const { return perVoice_; }
  void setPerVoice(bool perVoice) { perVoice_ = perVoice; }

  struct Description {
    int type;
    bool global;
    std::vector<In> inputs;
    std::vector<std::uint16_t> params;
  };
  const std::vector<Description>& descriptions() const { return nodes_; }
  Description& description(NodeRef node) { return nodes_.at(node.id); }

 private:
  std::vector<Description> nodes_;
  bool perVoice_ = false;
};

// Nodes made while a VoiceScope lives are per-voice: one instance per sounding note.
class VoiceScope {
 public:
  explicit VoiceScope(Graph& graph) : graph_(graph), was_(graph.perVoice()) {
    graph.setPerVoice(true);
  }
  ~VoiceScope() { graph_.setPerVoice(was_); }
  VoiceScope(const VoiceScope&) = delete;
  VoiceScope& operator=(const VoiceScope&) = delete;

 private:
  Graph& graph_;
  bool was_;
};

// Nodes made while a GlobalScope lives exist once for the whole song, even inside a voice.
class GlobalScope {
 public:
  explicit GlobalScope(Graph& graph) : graph_(graph), was_(graph.perVoice()) {
    graph.setPerVoice(false);
  }
  ~GlobalScope() { graph_.setPerVoice(was_); }
  GlobalScope(const GlobalScope&) = delete;
  GlobalScope& operator=(const GlobalScope&) = delete;

 private:
  Graph& graph_;
  bool was_;
};

struct Event {
  std::uint32_t tick;
  int kind;    // 0 note-off, 1 note-on, 3 controller
  int number;  // key or controller number
  int value;   // velocity or controller byte
};

// One arpeggio pattern step: a note offset (-32..31), a gate divisor selector (0..3: gate
// lasts the step divided by 3, 2, 1.5 or 1) and a velocity (0 = no new note).
struct ArpStep {
  int offset = 0;
  int gate = 3;
  int velocity = 0;
  std::uint16_t word() const;
};
// A rest is the all-zero word: no note, and the running gate is left alone.
inline constexpr ArpStep kRest{.offset = -32, .gate = 0, .velocity = 0};

class Song {
 public:
  Song();

  float tempo = 120.0f;
  std::uint32_t framesPerTick = 64;
  std::int32_t totalFrames = 44100;
  // What the song says about itself (UTF-8): shown by the player and the renderer's --info,
  // never heard. Limits: title and author 200 bytes, comment 4000, channel names 40.
  std::string title;
  std::string author;
  std::string comment;

  Graph graph;

  // The root: the program's output is first × second (an Output node).
  void setOutput(In first, In second);
  // Channel c's AutoOff at its fixed position: signal × level, asleep until the channel's
  // first note event. Returns it, to be wired toward the root.
  NodeRef channelOutput(int channel, In signal, In level);
  // Channel c's list of voice managers (a Mix at its fixed position); returns the list node,
  // whose output is the sum of the managers.
  NodeRef channelList(int channel, std::vector<NodeRef> managers);
  // Names channel c ("kick"): the player's and the renderer's listings and stem files use it.
  void channelName(int channel, std::string name);
  const std::string& channelName(int channel) const;
  // The voice managers given to channelList for channel c (none before).
  std::vector<NodeRef> channelManagers(int channel) const;

  void noteOn(int channel, std::uint32_t tick, int key, int velocity);
  void noteOff(int channel, std::uint32_t tick, int key);
  // A note held from `tick` for `length` ticks.
  void note(int channel, std::uint32_t tick, std::uint32_t length, int key, int velocity);
  void controller(int channel, std::uint32_t tick, int number, int value);

  // Adds a pattern of up to 32 steps; returns its index for a manager's parameter.
  int addPattern(const std::vector<ArpStep>& steps, int loopStep = 0);
  void setExtraData(NodeRef node, std::vector<std::uint8_t> bytes);
  // 16-bit PCM at 11025, 22050 or 44100 Hz, stored GSM 6.10 coded in sample bank slot 0..31.
  void addSample(int slot, int rate, const std::vector<std::int16_t>& pcm);

  // The song file's bytes.
  std::vector<std::uint8_t> build() const;
  // The graph word at which a node's description lands in the built file: its node index.
  std::uint32_t wordIndex(NodeRef node) const;

 private:
  struct Sample {
    int slot;
    int rate;
    std::vector<std::uint8_t> gsm;
  };
  std::vector<std::uint32_t> layout() const;

  NodeRef root_;
  NodeRef autoOffs_[16];
  NodeRef lists_[16];
  std::vector<Event> events_[16];
  std::string channelNames_[16];
  std::vector<std::vector<std::uint16_t>> patterns_;
  std::vector<std::pair<NodeRef, std::vector<std::uint8_t>>> extraData_;
  std::vector<Sample> samples_;
};

// GSM 6.10 coding of 16-bit PCM in 65-byte blocks of 320 samples (the last block padded with
// silence).
std::vector<std::uint8_t> encodeGsm(const std::vector<std::int16_t>& pcm);

// Writes bytes to a file; throws std::runtime_error naming the file on failure.
void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace songkit
