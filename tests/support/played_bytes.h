// What SDL's disk driver keeps of a device that played a render: the device runs from the moment
// it is opened, so it may write a few buffers of silence before it is unpaused, then the render's
// frames, then silence until it is closed.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace exemusic::testing {

// Whether `played` (the disk driver's bytes) is silence, the frames of `data` (a WAV file's
// data, 8 bytes a frame) from a frame boundary on, then silence.
inline ::testing::AssertionResult playedTheFrames(const std::vector<std::uint8_t>& played,
                                                  std::span<const std::uint8_t> data) {
  auto nonZero = [](std::uint8_t b) { return b != 0; };
  const auto playedLead = static_cast<std::size_t>(
      std::find_if(played.begin(), played.end(), nonZero) - played.begin());
  const auto dataLead =
      static_cast<std::size_t>(std::find_if(data.begin(), data.end(), nonZero) - data.begin());
  if (dataLead == data.size()) {
    if (playedLead == played.size()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "silent frames, but the device got sound";
  }
  if (playedLead < dataLead || (playedLead - dataLead) % 8 != 0) {
    return ::testing::AssertionFailure()
           << "the sound starts at byte " << playedLead
           << ", not a frame boundary before the frames' " << dataLead;
  }
  const std::size_t start = playedLead - dataLead;
  if (played.size() - start < data.size()) {
    return ::testing::AssertionFailure() << "the device got " << played.size() - start
                                         << " bytes from the frames' start, not " << data.size();
  }
  if (!std::equal(data.begin(), data.end(), played.begin() + static_cast<std::ptrdiff_t>(start))) {
    return ::testing::AssertionFailure() << "the device got other frames";
  }
  if (!std::all_of(played.begin() + static_cast<std::ptrdiff_t>(start + data.size()), played.end(),
                   [](std::uint8_t b) { return b == 0; })) {
    return ::testing::AssertionFailure() << "sound after the frames";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace exemusic::testing
