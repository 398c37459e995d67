// Cost of the voice and control nodes: the logic nodes per tick, and a voice manager playing
// chords of enveloped voices (frames per second with every voice sounding).
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/node_bench.h"
#include "bench/peer/peer_voice.h"
#include "songkit/nodes.h"
#include "songkit/songkit.h"
#include "songkit/voices.h"

using namespace songkit;

NODE_BENCHMARK(Compare,
               [](Graph& g, NodeRef in) { return compare(g, in, 0.3, CompareMode::kGreater); });
NODE_BENCHMARK(GateSwitchOpen, [](Graph& g, NodeRef in) { return gateSwitch(g, in, 1.0); });
NODE_BENCHMARK(Trigger, [](Graph& g, NodeRef in) { return trigger(g, in); });
NODE_BENCHMARK(TriggerSequencer, [](Graph& g, NodeRef in) {
  return triggerSequencer(g, TriggerPattern::both({0x51, 0x54}, 3), trigger(g, in));
});
NODE_BENCHMARK(Controller, [](Graph& g, NodeRef) { return controller(g, 0, 1, 0.5); });

namespace {

// One manager, `voices` notes held for the whole run, each voice VoiceOut(pitched increment ×
// velocity, Adsr, AliveTest(Adsr)): measures the manager's per-voice overhead with the envelope.
void BM_VoiceManager(benchmark::State& state) {
  const int voices = static_cast<int>(state.range(0));
  Song song;
  song.totalFrames = 44100 * 600;
  Graph& g = song.graph;
  NodeRef voice;
  {
    VoiceScope scope(g);
    NodeRef signal = multiply(g, voicePitchedIncrement(g, 1.0), voiceVelocity(g, 1.0));
    NodeRef envelope =
        adsr(g, {.attack = 0.1, .decay = 0.2, .sustain = 0.5, .release = 0.3, .gain = 0.75},
             {.exponential = true, .decibelGain = true});
    voice = envelopedVoice(g, signal, envelope);
  }
  NodeRef manager = voiceManager(g, voice, ManagerSettings{}, 0.0, 0.0, 0.0);
  song.setOutput(song.channelOutput(0, song.channelList(0, {manager}), 1.0), 1.0);
  for (int i = 0; i < voices; ++i) song.noteOn(0, 0, 30 + i, 100);
  exemusic::bench::renderBlocks(state, song);
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(exemusic::bench::kBlockFrames),
                         benchmark::Counter::kIsIterationInvariantRate);
  state.counters["ns/voice-frame"] = exemusic::bench::timePer(voices);
}
BENCHMARK(BM_VoiceManager)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond);

// The peer race's voice (scripts/bench.sh): a steady 4-voice unison saw through a two-stage
// lowpass and a high shelf, times an exponential Adsr, `voices` notes held in their sustain.
// The voice path alone: the race adds its notes' starts and ends and the global effects.
void BM_PeerVoices(benchmark::State& state) {
  const int voices = static_cast<int>(state.range(0));
  Song song;
  song.totalFrames = 44100 * 600;
  Graph& g = song.graph;
  NodeRef voice = exemusic::bench::peerVoice(g);
  NodeRef manager = voiceManager(g, voice, ManagerSettings{});
  song.setOutput(song.channelOutput(0, song.channelList(0, {manager}), 0.25), 1.0);
  for (int i = 0; i < voices; ++i) song.noteOn(0, 0, 40 + i, 96);
  exemusic::bench::renderBlocks(state, song);
  state.counters["ns/voice-frame"] = exemusic::bench::timePer(voices);
}
BENCHMARK(BM_PeerVoices)->Arg(2)->Arg(4)->Arg(8)->Arg(12)->Arg(24)->Unit(benchmark::kMicrosecond);

}  // namespace
