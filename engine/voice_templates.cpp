// What voice managers know of their templates, read from the descriptions, and the owned
// globals computed a span ahead of the voices.
#include "engine/voice_templates.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "engine/engine.h"
#include "engine/node_types.h"

namespace exemusic {

namespace {

// How a template reaches a global description.
enum Reach : std::uint8_t {
  kTicked = 1,       // ticked in every frame in which the voice runs
  kConditional = 2,  // ticked in some frames only (below a gate or a held draw)
  kAsItStands = 4,   // read without a tick: its newest value, whenever that was computed
};

struct TemplateWalk {
  const Engine& engine;
  bool entangled = false;
  bool drawsAtStart = false;
  std::unordered_map<std::uint32_t, std::uint8_t> globals{};
  std::unordered_set<std::uint64_t> visited{};

  void walk(std::uint32_t index, Reach reach) {
    if (index >= engine.firstConstant) return;
    if (!visited.insert(std::uint64_t{index} << 8 | reach).second) return;
    const std::uint16_t word = engine.graphWords[index];
    if ((word >> 15) != 0) {
      globals[index] |= reach;
      return;
    }
    const int typeId = word & 0x7F;
    const int count = (word >> 8) & 0x7F;
    const NodeTypeInfo* info = nodeTypeInfo(typeId);
    // Draws in any frame, or a voice or a per-call level of the voice's own: the voices keep to
    // the order of the whole graph.
    if (info == nullptr) {
      entangled = true;
      return;
    }
    if (info->drawsInAnyFrame() || info->order == TickOrder::kHeld ||
        info->order == TickOrder::kManager || info->order == TickOrder::kAutoOff) {
      entangled = true;
    }
    auto input = [&](int i) { return engine.graphWords[index + 1 + i]; };
    if (info->draws == Draws::kAtStart &&
        (info->drawsWithBits == kAlways ||
         (info->drawsWithBits & engine.graphWords[index + 1 + count]) != 0)) {
      drawsAtStart = true;
    }
    switch (info->order) {
      case TickOrder::kUnticked:
        walk(input(0), kAsItStands);
        break;
      case TickOrder::kGate:
        walk(input(1), reach);
        walk(input(0), reach == kTicked ? kConditional : reach);
        break;
      case TickOrder::kHeld:
        walk(input(0), reach == kTicked ? kConditional : reach);
        break;
      case TickOrder::kAutoOff:
        // Its region runs only while it is awake (and it entangles its voices anyway).
        for (int i = 0; i < count; ++i) walk(input(i), reach == kTicked ? kConditional : reach);
        break;
      case TickOrder::kInOrder:
      case TickOrder::kReversed:
      case TickOrder::kNoInputs:
      case TickOrder::kConstant:
      case TickOrder::kManager:
        for (int i = 0; i < count; ++i) walk(input(i), reach);
        break;
    }
  }
};

// A global's graph that can be computed a span at a time and set back: global descriptions only,
// no cycle, no state outside the node records (Speech and DlsWave keep theirs the same once
// taken), no draw from the random generator, no read of a voice or of a value as it stands.
struct GlobalWalk {
  const Engine& engine;
  bool ok = true;
  std::unordered_map<std::uint32_t, bool> done{};  // false while in progress
  std::vector<std::uint32_t> indices{};

  void walk(std::uint32_t index) {
    if (!ok || index >= engine.firstConstant) return;
    auto found = done.find(index);
    if (found != done.end()) {
      if (!found->second) ok = false;  // a cycle
      return;
    }
    done[index] = false;
    const std::uint16_t word = engine.graphWords[index];
    const int typeId = word & 0x7F;
    const int count = (word >> 8) & 0x7F;
    const NodeTypeInfo* info = nodeTypeInfo(typeId);
    const bool stateless = info != nullptr && info->fixedOnceTaken;
    if ((word >> 15) == 0 || info == nullptr || info->draws != Draws::kNever ||
        info->readsVoice != 0 || info->init != nullptr || info->buildsInFirstTick ||
        (info->order != TickOrder::kInOrder && info->order != TickOrder::kReversed &&
         info->order != TickOrder::kNoInputs && info->order != TickOrder::kUnticked &&
         !stateless)) {
      ok = false;
      return;
    }
    if (info->order == TickOrder::kUnticked &&
        engine.graphWords[index + 1] < engine.firstConstant) {
      ok = false;
      return;
    }
    for (int i = 0; i < count; ++i) walk(engine.graphWords[index + 1 + i]);
    done[index] = true;
    indices.push_back(index);
  }
};

// Every global description below a global, whether or not its node exists yet.
void reachGlobals(const Engine& engine, std::uint32_t index,
                  std::unordered_set<std::uint32_t>& reached) {
  if (index >= engine.firstConstant || (engine.graphWords[index] >> 15) == 0) return;
  if (!reached.insert(index).second) return;
  const int count = (engine.graphWords[index] >> 8) & 0x7F;
  for (int i = 0; i < count; ++i) reachGlobals(engine, engine.graphWords[index + 1 + i], reached);
}

std::uint32_t templateOf(const Engine& engine, const Node& manager) {
  return engine.graphWords[static_cast<std::uint32_t>(manager.index) + 1];
}

// What a span changes in a node of an owned global: its state, its stamps and the frame slot of
// its newest stored pairs, which the span may have overwritten (a span ahead of a node last run
// in an earlier period covers that slot). Frames it computed after the last one needed are
// recomputed or never read.
void save(const Node& node, SavedNode& saved) {
  saved.stamp = node.stamp;
  saved.lastRun = node.lastRun;
  saved.latestOut = latestOut(node);
  saved.latestAlive = latestAlive(node);
  std::memcpy(saved.state, node.state, sizeof saved.state);
}
void restore(Node& node, const SavedNode& saved) {
  node.stamp = saved.stamp;
  node.lastRun = saved.lastRun;
  node.outs[periodIndex(node.lastRun)] = saved.latestOut;
  node.alives[periodIndex(node.lastRun)] = saved.latestAlive;
  std::memcpy(node.state, saved.state, sizeof saved.state);
}

TemplateInfo& newTemplateInfo(Engine& engine, Node& manager) {
  engine.render.templateInfos.push_back(std::make_unique<TemplateInfo>());
  voiceTableOf(manager).templateInfo = engine.render.templateInfos.back().get();
  return *engine.render.templateInfos.back();
}

}  // namespace

void surveyTemplates(Engine& engine) {
  std::vector<Node*> managers;
  for (Node* node : engine.globalNodes) {
    if (nodeTypeInfo(node->type)->manager != nullptr) managers.push_back(node);
  }
  std::unordered_set<Node*> globalGraph;
  collectNodesBelow(engine.nodeTable[0], true, globalGraph);

  // Every global each template reaches, with everything below it, and how many templates do.
  std::vector<TemplateWalk> walks;
  std::vector<std::vector<GlobalWalk>> below(managers.size());
  std::vector<std::vector<std::uint32_t>> voiceReached(managers.size());
  std::unordered_map<std::uint32_t, int> templatesReaching;
  for (std::size_t m = 0; m < managers.size(); ++m) {
    walks.push_back(TemplateWalk{engine});
    walks.back().walk(templateOf(engine, *managers[m]), kTicked);
    std::unordered_set<std::uint32_t> closure;
    std::unordered_set<std::uint32_t> reached;
    for (const auto& [index, reach] : walks.back().globals) {
      below[m].push_back(GlobalWalk{engine});
      below[m].back().walk(index);
      closure.insert(below[m].back().indices.begin(), below[m].back().indices.end());
      closure.insert(index);
      reachGlobals(engine, index, reached);
    }
    for (std::uint32_t index : closure) ++templatesReaching[index];
    // The walk above stops where a global cannot be owned; a voice pulls everything below anyway.
    for (std::uint32_t index : reached) {
      voiceReached[m].push_back(index);
      if (Node* node = engine.nodeTable[index]; node != nullptr)
        engine.render.voiceGlobals.push_back(node);
    }
  }

  for (std::size_t m = 0; m < managers.size(); ++m) {
    TemplateInfo& info = newTemplateInfo(engine, *managers[m]);
    info.globalsReached = std::move(voiceReached[m]);
    info.entangled = walks[m].entangled;
    info.drawsAtStart = walks[m].drawsAtStart;
    std::size_t g = 0;
    std::vector<std::pair<std::uint32_t, const GlobalWalk*>> candidates;
    for (const auto& [index, reach] : walks[m].globals) {
      const GlobalWalk& walk = below[m][g++];
      bool mine = walk.ok && (reach & kTicked) != 0 && (reach & kAsItStands) == 0;
      for (std::uint32_t i : walk.indices) {
        Node* node = engine.nodeTable[i];
        if (templatesReaching[i] != 1 || (node != nullptr && globalGraph.count(node) != 0)) {
          mine = false;
        }
      }
      if (!mine) {
        info.entangled = true;
        continue;
      }
      candidates.emplace_back(index, &walk);
    }
    // Each owned global's program ticks every node below it, so no node may belong to two: a
    // global below another one (the voices read an oscillator and a follower of it) is computed
    // with the one above, and two that share a node below them cannot both be computed ahead.
    std::vector<const GlobalWalk*> widest;
    for (const auto& candidate : candidates) widest.push_back(candidate.second);
    std::stable_sort(widest.begin(), widest.end(), [](const GlobalWalk* a, const GlobalWalk* b) {
      return a->indices.size() > b->indices.size();
    });
    std::unordered_set<std::uint32_t> claimed;
    std::unordered_set<const GlobalWalk*> accepted;
    for (const GlobalWalk* walk : widest) {
      if (claimed.count(walk->indices.back()) != 0) continue;  // below an owned one (its root)
      bool shared = false;
      for (std::uint32_t i : walk->indices) shared = shared || claimed.count(i) != 0;
      if (shared) {
        info.entangled = true;
        continue;
      }
      claimed.insert(walk->indices.begin(), walk->indices.end());
      accepted.insert(walk);
    }
    for (const auto& [index, walk] : candidates) {
      if (accepted.count(walk) == 0) continue;
      info.ownedGlobals.emplace_back();
      info.ownedGlobals.back().index = index;
    }
  }
}

TemplateInfo& templateInfoOf(Engine& engine, Node& manager) {
  TemplateInfo* info = voiceTableOf(manager).templateInfo;
  return info != nullptr ? *info : newTemplateInfo(engine, manager);
}

void computeOwnedGlobals(Engine& engine, TemplateInfo& info) {
  const Span span = engine.render.span;
  const std::int32_t first = clockOf(engine, span.first);
  info.lastVoiceClock = 0;
  for (ManagerOwnedGlobal& owned : info.ownedGlobals) {
    Node* node = engine.nodeTable[owned.index];
    if (node == nullptr || node->lastRun >= first) continue;
    if (!owned.scheduled) {
      owned.scheduled = true;
      compileProgram(node, false, {}, owned.program);
      std::unordered_set<Node*> reached;
      collectNodesBelow(node, true, reached);
      for (Node* n : reached) {
        if (n->type != type::kConstant && !nodeTypeInfo(n->type)->fixedOnceTaken) {
          owned.nodes.push_back(n);
        }
      }
      owned.saved.resize(owned.nodes.size());
    }
    for (std::size_t i = 0; i < owned.nodes.size(); ++i) save(*owned.nodes[i], owned.saved[i]);
    runSteps(engine, owned.program, span);
    engine.render.ownedGlobalsInFlight.push_back(OwnedGlobalInFlight{&info, &owned});
  }
}

void finishOwnedGlobals(Engine& engine) {
  const Span span = engine.render.span;
  for (const OwnedGlobalInFlight& flight : engine.render.ownedGlobalsInFlight) {
    const std::int32_t lastNeeded = flight.info->lastVoiceClock;
    if (lastNeeded >= clockOf(engine, span.end - 1)) continue;
    ManagerOwnedGlobal& owned = *flight.global;
    for (std::size_t i = 0; i < owned.nodes.size(); ++i) restore(*owned.nodes[i], owned.saved[i]);
    if (lastNeeded >= clockOf(engine, span.first)) {
      runSteps(engine, owned.program, Span{span.first, periodIndex(lastNeeded) + 1});
    }
  }
  engine.render.ownedGlobalsInFlight.clear();
}

}  // namespace exemusic
