// The records that the sequencer writes into and the voice nodes read: a voice manager's
// queues and table, its voice slots, and a channel's AutoOff level.
#pragma once

#include <cstdint>

#include "engine/layouts/voices.h"
#include "engine/math/primitives.h"
#include "engine/math/stereo_pair.h"
#include "engine/node.h"

namespace exemusic {

inline constexpr int kQueueWords = 32;
inline constexpr int kMaxVoices = 64;
inline constexpr int kKeys = 128;

struct VoiceProgram;
struct TemplateInfo;

// A voice slot. Pairs 1..12 are numbered: VoiceParam type t reads pair t - 62.
struct alignas(16) Voice {
  std::int32_t note;  // -1 once released
  Node* root;         // none when the slot is free
  std::uint32_t order;
  StereoPair baseIncrement;     // pair 1
  StereoPair noteValue;         // pair 2
  StereoPair pitchedIncrement;  // pair 3
  StereoPair pitchedNote;       // pair 4
  StereoPair velocity;          // pair 5
  StereoPair trigger;           // pair 6
  StereoPair gate;              // pair 7
  StereoPair reserved;          // pair 8, always 0
  StereoPair glideFrom;         // pair 9
  StereoPair glideTo;           // pair 10
  StereoPair glideNote;         // pair 11
  StereoPair glideFrames;       // pair 12
  // The schedule of the voice's instance, built when the voice starts and freed with it.
  VoiceProgram* program;
  // The voice's root holds its frames up to this clock value, computed ahead of the manager.
  std::int32_t readyThrough;
  // A voice computed ahead in a pair whose root reported it alive in every frame of the span:
  // the span's last clock value (older values say nothing of the span).
  std::int32_t aliveThrough;

  StereoPair& numberedPair(int n) { return (&baseIncrement)[n - 1]; }
  const StereoPair& numberedPair(int n) const { return (&baseIncrement)[n - 1]; }
};

// A voice's pairs that change from frame to frame, for the frames of a span that a manager
// computes ahead; its other pairs stay as the slot holds them.
struct VoiceTrack {
  StereoPair pitchedIncrement[kPeriodFrames];
  StereoPair pitchedNote[kPeriodFrames];
  StereoPair trigger[kPeriodFrames];
  StereoPair gate[kPeriodFrames];

  StereoPair numberedPair(const Voice& voice, int n, int t) const {
    switch (n) {
      case 3:
        return pitchedIncrement[t];
      case 4:
        return pitchedNote[t];
      case 6:
        return trigger[t];
      case 7:
        return gate[t];
      default:
        return voice.numberedPair(n);
    }
  }
};

// A voice computed ahead with the rest of a span's drawing voices: its track, the random
// generator's state before its draws in each frame (where the frame-by-frame order would have
// left it), and the frame in which it ends.
struct VoiceAhead {
  Voice* voice;
  VoiceTrack track;
  RandomState cursors[kPeriodFrames];
  int draws[kPeriodFrames];  // in each frame of the span
  bool tracked;              // reads its track, not its slot
  int end;  // the frame in which its root reports it finished; the span's end if none
};

// A manager's state area.
struct VoiceManagerState {
  std::uint32_t noteOffQueue[kQueueWords];
  std::uint32_t noteOnQueue[kQueueWords];
  StereoPair pitchFactor;
  StereoPair arpStepTimer;
  StereoPair arpGateTimer;
  std::int32_t arpStep;
  std::int32_t noteOffCount;
  std::int32_t noteOnCount;
  StereoPair glideTime;
};

// A manager's working table, at the front of its zero-filled buffer.
struct VoiceTable {
  std::int32_t activeCount;
  Voice* glideVoice;
  std::int32_t keysChanged;
  std::int32_t heldCount;
  std::int32_t lowestHeld;
  std::int32_t highestHeld;
  std::int32_t arpKey;
  std::int32_t arpOctave;
  std::int32_t arpLoopStep;
  const std::uint16_t* arpPattern;
  std::uint32_t keyState[kKeys];
  std::int32_t activeList[kMaxVoices];
  Voice slots[kMaxVoices];
  TemplateInfo* templateInfo;  // what the manager knows of its template (engine/voice_templates.h)
  // The arpeggiator's releases of the current span, worked out at its first frame: bit t for
  // period frame t, valid through the clock value arpAheadThrough.
  std::uint32_t arpReleases;
  std::int32_t arpAheadThrough;
  // The voices' sums of the span's frames after its first, taken ahead through this clock value.
  std::int32_t summedThrough;
  StereoPair sums[kPeriodFrames];
};

// The manager's buffer is also the reverb's: one zero-filled block of this size.
inline constexpr std::size_t kVoiceManagerBufferBytes = 314880;
static_assert(sizeof(VoiceTable) <= kVoiceManagerBufferBytes);

inline VoiceManagerState& managerStateOf(Node& manager) {
  return stateOf<VoiceManagerState>(manager);
}
inline VoiceTable& voiceTableOf(Node& manager) {
  return *static_cast<VoiceTable*>(manager.buffer);
}
inline const VoiceTable& voiceTableOf(const Node& manager) {
  return *static_cast<const VoiceTable*>(manager.buffer);
}

using layout::ManagerParams;

}  // namespace exemusic
