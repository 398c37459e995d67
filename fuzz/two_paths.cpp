// The block render against the frame-by-frame reference: a song is rendered whole by the pull
// from the root, then by the block path in calls of changing lengths; any byte of output or the
// random generator's final state that differs aborts. The songs are built from the input bytes
// with songkit, in the shapes where the block path keeps the pull's order by hand.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/render.h"
#include "engine/services.h"
#include "engine/song_image.h"
#include "engine/voice_pairs.h"
#include "fuzz/fuzz_services.h"
#include "fuzz/fuzz_targets.h"
#include "songkit/effects.h"
#include "songkit/filters.h"
#include "songkit/generators.h"
#include "songkit/nodes.h"
#include "songkit/songkit.h"
#include "songkit/voices.h"

namespace exemusic::fuzz {
namespace {

using namespace songkit;

// The input read front to back; past its end every byte reads as 0.
class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }
  // Takes one byte per choice, so the order of the draws is what gives an input its meaning. n
  // must be above zero, and values past 255 can't come up. An exhausted input draws 0 and so takes
  // the first case of every switch.
  int below(int n) { return next() % n; }
  bool flag() { return (next() & 1) != 0; }
  // A value in [-2, 2) in steps of 1/64, or exactly 0 one time in eight.
  double value() {
    // Byte 1 gives -127/64 and byte 255 gives 127/64; byte 136 gives 0, since its low three bits
    // are clear.
    const std::uint8_t b = next();
    return (b & 7) == 0 ? 0.0 : (b - 128) / 64.0;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Builds a song of up to three voice managers and a few globals from the bytes.
class SongFromBytes {
 public:
  explicit SongFromBytes(Bytes& in) : in_(in), g_(song_.graph) {}

  // Runs once per object, as the lists and the graph only grow. Globals come first because voices
  // pick from them, then managers, then one output per channel with its events, then the root
  // chain. The feedback inputs are closed last, when the nodes they can read exist.
  Song build() {
    song_.framesPerTick = 8 + static_cast<std::uint32_t>(in_.below(57));
    // 1024 to 4096 frames in steps of 256.
    song_.totalFrames = 1024 + 256 * in_.below(13);
    makeGlobals();
    const int managers = 1 + in_.below(3);
    std::vector<int> channelOf;
    std::vector<NodeRef> managerNodes;
    for (int m = 0; m < managers; ++m) {
      managerNodes.push_back(makeManager(m));
      // A manager after the first shares the previous one's channel one time in four. A channel
      // takes the index of the manager that opened it, so numbers can have gaps: three managers
      // where only the second shares give 0, 0, 2. The test of m comes first, which keeps back()
      // off the empty vector.
      channelOf.push_back(m > 0 && in_.below(4) == 0 ? channelOf.back() : m);
    }
    std::vector<In> outs;
    for (int c = 0; c < managers; ++c) {
      std::vector<NodeRef> list;
      for (int m = 0; m < managers; ++m)
        if (channelOf[m] == c) list.push_back(managerNodes[m]);
      // A number skipped by sharing, such as 1 in 0, 0, 2. Channel 0 has manager 0 in it, so outs
      // can't end up empty.
      if (list.empty()) continue;
      NodeRef out = song_.channelOutput(c, song_.channelList(c, list), 1.0);
      outs.push_back(out);
      channelOuts_.push_back(out);
      makeEvents(c);
    }
    NodeRef out = outs.size() == 1 ? outs[0].node() : sum(g_, outs);
    out = postProcess(out);
    // A global that the voices read takes a channel's sum (or the root's): feedback through
    // the voices.
    for (NodeRef back : backs_) {
      // One choice more than there are channel outputs: with two of them, 0 and 1 pick a channel
      // and 2 picks the root after postProcess.
      const int which = in_.below(static_cast<int>(channelOuts_.size()) + 1);
      g_.setInput(back, 0,
                  which < static_cast<int>(channelOuts_.size()) ? channelOuts_[which] : out);
    }
    song_.setOutput(out, 1.0);
    return song_;
  }

 private:
  // A global input: a constant, or one of the globals made so far.
  In globalInput() {
    // The empty test comes first, so below() isn't asked for a value out of none. As a pick
    // reaches back to globals already made, these links alone can't form a cycle; the nodes in
    // backs_ are what close one.
    if (globals_.empty() || in_.below(3) == 0) return in_.value();
    return globals_[in_.below(static_cast<int>(globals_.size()))];
  }

  void makeGlobals() {
    const int count = in_.below(6);
    for (int i = 0; i < count; ++i) {
      switch (in_.below(8)) {
        case 0:
          globals_.push_back(oscillator(g_, {.rate = hertz(1 + 40 * in_.below(20)), .gain = 0.3},
                                        {.waveform = static_cast<Waveform>(in_.below(3))}));
          break;
        case 1:
          globals_.push_back(noise(g_, 0.5 * in_.below(3), 0.2));
          break;
        case 2:
          globals_.push_back(randomValue(g_, globalInput()));
          break;
        case 3: {
          TriggerPattern pattern = TriggerPattern::both({in_.next(), in_.next()}, in_.below(4));
          globals_.push_back(
              triggerSequencer(g_, pattern, 0.0, 0.0, 0.0, in_.below(3) == 0 ? 1.0 : 0.0));
          break;
        }
        case 4: {
          // Its input becomes a channel's sum once the channels exist.
          NodeRef back = multiply(g_, 0.0, 0.25);
          // Kept so that build() can replace input 0, the constant 0.0 until then.
          backs_.push_back(back);
          globals_.push_back(back);
          break;
        }
        case 5:
          globals_.push_back(envelopeFollower(g_, globalInput(), 0.1, 0.2));
          break;
        case 6:
          globals_.push_back(controller(g_, 0, 7, 0.5));
          break;
        default:
          globals_.push_back(onePole(g_, globalInput(), 0.25 * in_.below(4)));
          break;
      }
    }
  }

  // An input inside a voice: a constant, a node of the voice, or a global.
  In voiceInput(const std::vector<In>& pool) {
    // With no globals, a pick of 1 falls through to the pool, and with an empty pool every pick
    // but a usable 1 gives a constant.
    const int pick = in_.below(8);
    if (pick == 0 || pool.empty()) return in_.value();
    if (pick == 1 && !globals_.empty())
      return globals_[in_.below(static_cast<int>(globals_.size()))];
    // Counted from the end, so a draw of 0 takes the newest node: in a pool of three, draws 0, 1,
    // 2 give indexes 2, 1, 0.
    return pool[pool.size() - 1 -
                static_cast<std::size_t>(in_.below(static_cast<int>(pool.size())))];
  }

  NodeRef gateControl(const std::vector<In>& pool) {
    switch (in_.below(4)) {
      case 0:
        return oscillator(g_, {.rate = hertz(100 + 300 * in_.below(8))},
                          {.waveform = Waveform::kPulse});
      case 1:
        // The threshold of 40 to 59 lies inside the 36 to 67 that makeEvents draws its notes from,
        // so different notes can fall on either side of it.
        return compare(g_, voiceNote(g_, 1.0), semitones(40 + in_.below(20)),
                       static_cast<CompareMode>(in_.below(4)));
      case 2:
        return voiceGate(g_, 1.0);
      default:
        return compare(g_, voiceInput(pool), in_.value(), CompareMode::kGreater);
    }
  }

  NodeRef makeVoice() {
    VoiceScope scope(g_);
    std::vector<In> pool;
    std::vector<NodeRef> loops;
    const int count = 1 + in_.below(7);
    for (int i = 0; i < count; ++i) {
      NodeRef node;
      switch (in_.below(14)) {
        case 0:
          node = unisonOscillator(g_, {.gain = 0.3},
                                  {.waveform = static_cast<Waveform>(in_.below(3)),
                                   .voices = 1 + in_.below(8),
                                   .followPitch = in_.flag(),
                                   .randomPhases = in_.flag()});
          break;
        case 1:
          node = noise(g_, 0.5 * in_.below(3), 0.3);
          break;
        case 2:
          node = randomValue(g_, voiceInput(pool));
          break;
        case 3: {
          // Drawn in a statement of its own: C++ leaves the order of argument evaluation open, and
          // both draws here read the same byte stream. The two-input cases below do likewise.
          In signal = voiceInput(pool);
          node = gateSwitch(g_, signal, gateControl(pool));
          break;
        }
        case 4: {
          In a = voiceInput(pool);
          node = add(g_, a, voiceInput(pool));
          break;
        }
        case 5: {
          In a = voiceInput(pool);
          node = multiply(g_, a, voiceInput(pool));
          break;
        }
        case 6: {
          In a = voiceInput(pool);
          node = autoOff(g_, a, in_.flag() ? 1.0 : voiceInput(pool));
          break;
        }
        case 7:
          node = oscillator(g_, {.rate = hertz(50 + 200 * in_.below(16)), .gain = 0.4},
                            {.waveform = static_cast<Waveform>(in_.below(3))});
          break;
        case 8:
          switch (in_.below(5)) {
            case 0:
              node = voiceTrigger(g_, 1.0);
              break;
            case 1:
              node = voiceGate(g_, controller(g_, 0, 7, 1.0));
              break;
            case 2:
              node = voiceNote(g_, 1.0);
              break;
            case 3:
              node = voiceVelocity(g_, 1.0);
              break;
            default:
              node = voicePitchedIncrement(g_, 50.0);
              break;
          }
          break;
        case 9: {
          NodeRef pulses = oscillator(g_, {.rate = hertz(500 + 500 * in_.below(8))},
                                      {.waveform = Waveform::kPulse});
          TriggerPattern pattern = TriggerPattern::both({in_.next(), in_.next()});
          node = triggerSequencer(g_, pattern, trigger(g_, pulses), 0.0, 0.0,
                                  in_.below(4) == 0 ? 1.0 : 0.0);
          break;
        }
        case 10:
          node = onePole(g_, voiceInput(pool), 0.25 * in_.below(4) - 0.5);
          break;
        case 11:
          // Closed below: feedback inside the voice.
          node = add(g_, voiceInput(pool), 0.0);
          loops.push_back(node);
          break;
        case 12:
          node = controller(g_, in_.below(2), in_.flag() ? 1 : 7, 1.0);
          break;
        default: {
          // A global inside the voice's graph: one that reads whichever voice reaches it
          // first, or one that only voices reach.
          GlobalScope global(g_);
          switch (in_.below(3)) {
            case 0:
              node = multiply(g_, voiceNote(g_), voiceVelocity(g_));
              break;
            case 1:
              node = noise(g_, 0.0, 0.1);
              break;
            default:
              node = envelopeFollower(g_, globalInput(), 0.1, 0.2);
              break;
          }
          // Entered here as well as in the pool, so later voices, this manager's pitch offset and
          // the root chain can read a node first made inside this voice.
          globals_.push_back(node);
          break;
        }
      }
      pool.push_back(node);
    }
    In signal = pool.back();
    if (in_.flag()) signal = add(g_, signal, voiceInput(pool));
    // Done after the optional extra add, so that each loop reads the voice's final signal. It is a
    // real cycle when that signal depends on the loop node; the factor halves what comes round.
    for (NodeRef loop : loops) g_.setInput(loop, 1, multiply(g_, signal, 0.5));
    static constexpr double kReleases[] = {0.0, 0.0005, 0.002, 0.01};
    NodeRef envelope = adsr(g_, {.attack = 0.001 * in_.below(4),
                                 .sustain = 0.25 * (1 + in_.below(4)),
                                 .release = kReleases[in_.below(4)]});
    return envelopedVoice(g_, signal, envelope);
  }

  NodeRef makeManager(int m) {
    NodeRef voice = makeVoice();
    ManagerSettings settings{.polyphony = in_.below(4)};
    NoteLengthControl arpStep = 0.0;
    if (in_.below(4) == 0) {
      std::vector<ArpStep> steps;
      const int count = 1 + in_.below(5);
      for (int s = 0; s < count; ++s) {
        if (in_.below(4) == 0) {
          steps.push_back(kRest);
        } else {
          // Offsets run from -12 to 12, gates from 0 to 3 and velocities from 1 to 127, so a
          // silent step comes from kRest and not from a zero velocity.
          steps.push_back(
              {.offset = in_.below(25) - 12, .gate = in_.below(4), .velocity = 1 + in_.below(127)});
        }
      }
      settings.arpMode = 1 + in_.below(3);
      settings.arpOctaves = 1 + in_.below(2);
      settings.arpPattern = song_.addPattern(steps);
      settings.arpRestart = in_.flag();
      arpStep = 0.01 + 0.02 * in_.below(4);
    }
    In pitchOffset = 0.0;
    // makeVoice has already run, so the globals it added can be picked here too.
    if (!globals_.empty() && in_.below(4) == 0)
      pitchOffset = globals_[in_.below(static_cast<int>(globals_.size()))];
    NoteLengthControl glide = in_.below(4) == 0 ? NoteLengthControl(beats(0.25)) : 0.0;
    (void)m;
    return voiceManager(g_, voice, settings, pitchOffset, glide, arpStep);
  }

  // Called once per channel and not per manager: managers that share a channel get the same notes
  // and moves.
  void makeEvents(int channel) {
    const std::uint32_t ticks = static_cast<std::uint32_t>(song_.totalFrames) / song_.framesPerTick;
    const int notes = in_.below(24);
    for (int i = 0; i < notes; ++i) {
      // The range includes the last tick. With 1024 frames of 64 per tick there are 16 ticks, and
      // a draw of 16 lands on frame 1024, just past the final one. The draws come in no time order
      // and may repeat a tick. One byte reaches tick 255 at most, so a song of 512 ticks gets its
      // events in the first half.
      const std::uint32_t tick = static_cast<std::uint32_t>(in_.next()) % (ticks + 1);
      song_.note(channel, tick, static_cast<std::uint32_t>(in_.below(6)), 36 + in_.below(32),
                 1 + in_.below(127));
    }
    const int moves = in_.below(6);
    for (int i = 0; i < moves; ++i) {
      song_.controller(channel, static_cast<std::uint32_t>(in_.next()) % (ticks + 1),
                       in_.flag() ? 1 : 7, in_.below(128));
    }
  }

  // The global graph behind the channels: gates, a sleeping AutoOff, draws, a filter, and the
  // globals read again at the root.
  NodeRef postProcess(NodeRef out) {
    const int count = in_.below(4);
    for (int i = 0; i < count; ++i) {
      switch (in_.below(6)) {
        case 0:
          out = gateSwitch(g_, out,
                           oscillator(g_, {.rate = hertz(100 + 400 * in_.below(8))},
                                      {.waveform = Waveform::kPulse}));
          break;
        case 1:
          out = autoOff(g_, add(g_, out, noise(g_, 0.0, 0.01 * in_.below(3))), 1.0);
          break;
        case 2:
          out = add(g_, out, multiply(g_, globalInput(), 0.1));
          break;
        case 3:
          out =
              biquad(g_, BiquadMode::kLowpass, out, {.frequency = hertz(500 + 500 * in_.below(8))});
          break;
        case 4:
          // Case 2 with the operands swapped: the global is now the first input and the chain so
          // far the second, which gives the block path another order to match.
          out = add(g_, multiply(g_, globalInput(), 0.1), out);
          break;
        default:
          // The channel is already part of the sum, so its output gets a second reader. build()
          // fills channelOuts_ before this runs.
          out = add(
              g_, out,
              multiply(g_, channelOuts_[in_.below(static_cast<int>(channelOuts_.size()))], 0.5));
          break;
      }
    }
    return out;
  }

  Bytes& in_;
  Song song_;
  // Refers into song_, which must therefore stay declared above it. A copy of this object would
  // still write to the first one's graph.
  Graph& g_;
  std::vector<In> globals_;
  std::vector<NodeRef> backs_;
  std::vector<NodeRef> channelOuts_;
};

std::string describeCalls(const std::vector<std::uint64_t>& calls) {
  std::string text;
  for (std::uint64_t c : calls) text += (text.empty() ? "" : ", ") + std::to_string(c);
  return text;
}

// The whole song by the reference, then by the block path in calls of `calls` frames, with voices
// one at a time and, where the processor has AVX, two at a time (and with AVX-512 four at a time).
void compareTwoPaths(const SongImage& image, EngineServices* services,
                     const std::vector<std::vector<std::uint64_t>>& callPlans,
                     std::uint64_t frames) {
  // Rendered once, in a single call, and held against every plan and voice path below.
  const PathRender reference = renderPath(image, services, true, {frames}, frames);
  for (const auto& calls : callPlans) {
    for (VoicePath path : voicePaths()) {
      const PathRender block = renderPath(image, services, false, calls, frames, path);
      const std::size_t n = std::min(block.frames.size(), reference.frames.size());
      std::size_t first = 0;
      // Compared by bits, not by value: 0.0 and -0.0 count as different, and equal NaN patterns as
      // the same. The lanes are interleaved, so index 7 is reported as frame 3, lane 1.
      while (first < n && std::memcmp(&block.frames[first], &reference.frames[first], 4) == 0)
        ++first;
      if (first < n || block.frames.size() != reference.frames.size()) {
        std::fprintf(stderr,
                     "fuzz: the block path (calls of %s frames, %s) differs from the reference at "
                     "frame %zu lane %zu: %.9g against %.9g\n",
                     describeCalls(calls).c_str(), describe(path), first / 2, first % 2,
                     first < n ? static_cast<double>(block.frames[first]) : 0.0,
                     first < n ? static_cast<double>(reference.frames[first]) : 0.0);
        std::abort();
      }
      // Catches a random draw too many or too few that left no trace in the output.
      if (block.random.left != reference.random.left ||
          block.random.right != reference.random.right) {
        std::fprintf(stderr,
                     "fuzz: the block path (calls of %s frames, %s) leaves the random generator at "
                     "%u %u, the reference at %u %u\n",
                     describeCalls(calls).c_str(), describe(path), block.random.left,
                     block.random.right, reference.random.left, reference.random.right);
        std::abort();
      }
    }
  }
}

}  // namespace

// Renders up to `frames` frames in calls of the given lengths, taken in turn.
PathRender renderPath(const SongImage& song, EngineServices* services, bool reference,
                      const std::vector<std::uint64_t>& calls, std::uint64_t frames,
                      VoicePath path) {
  // initEngine decodes the image's streams in place: each engine gets its own copy.
  SongImage image = song;
  auto engine = std::make_unique<Engine>();
  initEngine(*engine, image, services);
  beginRender(*engine);
  // Set before the first frame, so the whole render takes one path. The biquad, for one, neither
  // reads nor fills its shared coefficient memo while this is on.
  engine->render.reference = reference;
  useVoicePath(*engine, path);
  PathRender result;
  result.frames.resize(2 * frames);
  RenderCursor cursor;
  RenderModeScope mode;
  std::uint64_t done = 0;
  for (std::size_t call = 0; done < frames; ++call) {
    // The lengths repeat and the last is cut to fit: {7, 16} over 30 frames gives 7, 16, 7. The
    // list must not be empty, and it needs a length above zero or the loop would not advance.
    const std::uint64_t want = std::min(calls[call % calls.size()], frames - done);
    const std::uint64_t got = renderFrames(*engine, cursor, result.frames.data() + 2 * done, want);
    done += got;
    // A short call means the song has ended; the buffer is then trimmed to what was rendered, so a
    // length mismatch shows up in the comparison.
    if (got < want) break;
  }
  result.frames.resize(2 * done);
  result.random = engine->randomState;
  return result;
}

void twoPaths(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  // The call lengths first: short ones that start and end anywhere in a control period, long
  // ones that cross many ticks.
  std::vector<std::uint64_t> calls;
  const int count = 1 + in.below(6);
  for (int i = 0; i < count; ++i) {
    const std::uint8_t b = in.next();
    // Bytes below 160 give 1 to 40 frames. From 160 up a second byte fills in the step of 53: 160
    // gives 1 to 53, and 255 gives 5036 to 5088, more than the longest song, so one call can cover
    // it all.
    calls.push_back(b < 160 ? 1 + b % 40 : 1 + (b - 160) * 53 + in.below(53));
  }
  Song song = SongFromBytes(in).build();
  std::vector<std::uint8_t> bytes;
  SongImage image;
  try {
    bytes = song.build();
    image = parseSongFile(bytes);
  } catch (const std::exception& e) {
    // Input bytes can't be at fault here, since any of them should give a valid song; a rejected
    // one is therefore reported as a failure.
    std::fprintf(stderr, "fuzz: the song built from the input is not valid: %s\n", e.what());
    std::abort();
  }
  compareTwoPaths(image, nullptr, {calls}, static_cast<std::uint64_t>(song.totalFrames));
}

void songFileTwoPaths(const std::uint8_t* data, std::size_t size) {
  SongImage image;
  try {
    image = parseSongFile(std::vector<std::uint8_t>(data, data + size));
  } catch (const SongFileError&) {
    // Arbitrary bytes are mostly no song, so a refusal is an ordinary result. Other exceptions are
    // let through and end the run.
    return;
  }
  // Owned here and lent as a raw pointer to every render of the comparison, so it has to outlive
  // that call.
  std::unique_ptr<EngineServices> services = makeFuzzServices();
  compareTwoPaths(image, services.get(), {{kSongFrames}, {7, 16, 1, 333, 64}}, kSongFrames);
}

}  // namespace exemusic::fuzz
