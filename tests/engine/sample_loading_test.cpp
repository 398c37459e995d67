// Sample list loading: GSM round trips through songkit's encoder and the platform decoder, and
// the widening to 44100 Hz with exact values from a decoder that returns chosen samples.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/platform_services.h"
#include "songkit/samples.h"
#include "tests/support/fake_services.h"
#include "tests/support/song_fixture.h"

namespace exemusic::testing {
namespace {

using songkit::Song;

std::vector<std::int16_t> tone(std::size_t count, double cyclesPerSample) {
  std::vector<std::int16_t> pcm(count);
  for (std::size_t i = 0; i < count; ++i) {
    pcm[i] = static_cast<std::int16_t>(
        12000 * std::sin(6.283185307179586 * cyclesPerSample * static_cast<double>(i)));
  }
  return pcm;
}

Song songWithSample(int slot, int rate, const std::vector<std::int16_t>& pcm) {
  Song song = emptySong();
  song.setOutput(0.0, 1.0);
  song.addSample(slot, rate, pcm);
  return song;
}

// 40 blocks of 11025 Hz: 2600 bytes, 12800 decoded samples, 51200 frames whose interpolation
// follows the decoded samples exactly and whose last four hold the last sample.
TEST(SampleLoading, GsmRoundTripWidensElevenKilohertzFourfold) {
  std::vector<std::int16_t> pcm = tone(12800, 440.0 / 11025);
  std::vector<std::uint8_t> gsm = songkit::encodeGsm(pcm);
  ASSERT_EQ(gsm.size(), 2600u);
  PlatformServices services(BankChoice::none());
  std::vector<std::int16_t> decoded = services.decodeGsm(gsm.data(), gsm.size());
  ASSERT_EQ(decoded.size(), 12800u);
  // GSM is lossy, but a steady tone comes back close to itself.
  double error = 0, power = 0;
  for (std::size_t i = 640; i < pcm.size(); ++i) {
    error += std::pow(decoded[i] - pcm[i], 2.0);
    power += std::pow(pcm[i], 2.0);
  }
  EXPECT_LT(error, 0.1 * power);

  Song song = songWithSample(3, 11025, pcm);
  SongRun run(song, &services);
  const StereoPair* table = run.engine().sampleBank[3];
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table[0][0], 51200.0);
  EXPECT_EQ(table[0][1], 51200.0);
  const StereoPair* frames = table + 1;
  for (std::size_t i = 0; i + 1 < decoded.size(); i += 997) {
    double cur = decoded[i];
    double next = decoded[i + 1];
    for (int k = 0; k < 4; ++k) {
      double expected = ((next - cur) * (0.25 * k) + cur) / 32768;
      EXPECT_EQ(frames[4 * i + k][0], expected) << "sample " << i << " frame " << k;
      EXPECT_EQ(frames[4 * i + k][1], expected);
    }
  }
  for (int k = 51196; k < 51200; ++k) EXPECT_EQ(frames[k][0], decoded.back() / 32768.0);
}

// Only whole 65-byte blocks decode: a partial block at the end is dropped, and the encoder pads
// a partial last block with silence.
TEST(SampleLoading, BlockCountEdges) {
  PlatformServices services(BankChoice::none());
  std::vector<std::uint8_t> gsm = songkit::encodeGsm(tone(321, 0.01));
  ASSERT_EQ(gsm.size(), 130u);
  EXPECT_EQ(services.decodeGsm(gsm.data(), 130).size(), 640u);
  EXPECT_EQ(services.decodeGsm(gsm.data(), 129).size(), 320u);
  EXPECT_EQ(services.decodeGsm(gsm.data(), 64).size(), 0u);

  Song song = songWithSample(0, 22050, tone(321, 0.01));
  SongRun run(song, &services);
  EXPECT_EQ(run.engine().sampleBank[0][0][0], 1280.0);  // 640 samples, each for two frames
}

TEST(SampleLoading, WideningIsExactForEveryRate) {
  FakeServices fake;
  fake.pcm = {-32768, 32767, 0, 100};
  struct Case {
    int rate;
    std::vector<double> frames;
  };
  const Case cases[] = {
      {44100, {-1.0, 0.999969482421875, 0.0, 100 / 32768.0}},
      {22050,
       {-1.0, -0.0000152587890625, 0.999969482421875, 0.4999847412109375, 0.0, 50 / 32768.0,
        100 / 32768.0, 100 / 32768.0}},
      {11025,
       {-1.0, -0.50000762939453125, -0.0000152587890625, 0.49997711181640625, 0.999969482421875,
        0.74997711181640625, 0.4999847412109375, 0.24999237060546875, 0.0, 25 / 32768.0,
        50 / 32768.0, 75 / 32768.0, 100 / 32768.0, 100 / 32768.0, 100 / 32768.0, 100 / 32768.0}},
  };
  for (const Case& c : cases) {
    Song song = songWithSample(31, c.rate, {1, 2, 3});
    SongRun run(song, &fake);
    const StereoPair* table = run.engine().sampleBank[31];
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table[0][0], static_cast<double>(c.frames.size())) << c.rate;
    for (std::size_t i = 0; i < c.frames.size(); ++i) {
      EXPECT_EQ(table[1 + i][0], c.frames[i]) << c.rate << " Hz, frame " << i;
      EXPECT_EQ(table[1 + i][1], c.frames[i]) << c.rate << " Hz, frame " << i;
    }
  }
}

// Entries load in order (a later one replaces an earlier one in the same slot); a decoder that
// fails leaves a table of length 0; the loader hands the decoder each entry's whole data.
TEST(SampleLoading, EntriesFailuresAndReplacement) {
  FakeServices fake;
  fake.pcm = {1000};
  Song song = emptySong();
  song.setOutput(0.0, 1.0);
  song.addSample(2, 11025, std::vector<std::int16_t>(320, 5));
  song.addSample(2, 44100, std::vector<std::int16_t>(640, 5));
  SongRun run(song, &fake);
  EXPECT_EQ(fake.decodedLengths, (std::vector<std::size_t>{65, 130}));
  EXPECT_EQ(run.engine().sampleBank[2][0][0], 1.0);  // the 44100 Hz entry: one sample
  EXPECT_EQ(run.engine().sampleBank[2][1][0], 1000 / 32768.0);
  EXPECT_EQ(run.engine().sampleBank[0], nullptr);

  FakeServices failing;
  Song other = songWithSample(1, 11025, std::vector<std::int16_t>(320, 5));
  SongRun failed(other, &failing);
  ASSERT_NE(failed.engine().sampleBank[1], nullptr);
  EXPECT_EQ(failed.engine().sampleBank[1][0][0], 0.0);
}

}  // namespace
}  // namespace exemusic::testing
