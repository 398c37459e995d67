// Sound bank reading: the DLS byte scan and SoundFont 2 sample headers on small hand-made
// files, bank files that cannot be used, and resampling.
#include "platform/sound_bank.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "engine/render.h"
#include "platform/platform_services.h"
#include "platform/resample.h"
#include "tests/support/bank_files.h"

namespace exemusic {
namespace {

using namespace exemusic::testing;

SoundBank scan(const Bytes& b) {
  return scanDls(b.data(), b.size());
}

TEST(DlsScan, EachSampleLastsTwoFrames) {
  SoundBank bank = scan(riff(
      "DLS ", {list("wave", {chunk("fmt ", Bytes(16, 1)), dataChunk({-32768, 16384, 32767})})}));
  ASSERT_EQ(bank.waves.size(), 1u);
  EXPECT_EQ(bank.waves[0].frames,
            (std::vector<double>{-1.0, -1.0, 0.5, 0.5, 0.999969482421875, 0.999969482421875}));
  EXPECT_EQ(bank.waves[0].rate, 22050u);
}

// The scan knows no RIFF structure: "data" in a text chunk starts a wave with whatever follows;
// inside a wave's samples it is not looked for; the byte just after a wave's samples is skipped.
TEST(DlsScan, FindsTheFourLettersAnywhereOutsideWaves) {
  Bytes text;
  put(text, "my data");
  put32(text, 2);  // read as the size of a wave of one sample
  put16(text, 8192);
  Bytes wave;
  put(wave, "data");
  put32(wave, 8);
  put(wave, "data");  // sample bytes that spell the tag
  put32(wave, 0);
  Bytes bytes = riff("DLS ", {chunk("INAM", text)});
  bytes.insert(bytes.end(), wave.begin(), wave.end());
  SoundBank bank = scan(bytes);
  ASSERT_EQ(bank.waves.size(), 2u);
  EXPECT_EQ(bank.waves[0].frames, (std::vector<double>{0.25, 0.25}));
  EXPECT_EQ(bank.waves[1].frames.size(), 8u);
  EXPECT_EQ(bank.waves[1].frames[0], 0x6164 / 32768.0);  // the bytes 'd', 'a'

  Bytes adjacent = dataChunk({1, 2});
  Bytes next = dataChunk({3});
  adjacent.insert(adjacent.end(), next.begin(), next.end());
  EXPECT_EQ(scan(adjacent).waves.size(), 1u);  // starts right after the samples: skipped
  Bytes padded = dataChunk({1, 2});
  padded.push_back(0);
  padded.insert(padded.end(), next.begin(), next.end());
  EXPECT_EQ(scan(padded).waves.size(), 2u);
}

TEST(DlsScan, StopsAtTheEndOfTheBytesAndAt512Waves) {
  // A declared size past the bytes read ends the scan: a later chunk is not reached.
  Bytes past;
  put(past, "data");
  put32(past, 200);
  put(past, "123456");
  Bytes later = dataChunk({4});
  past.insert(past.end(), later.begin(), later.end());
  EXPECT_TRUE(scan(past).waves.empty());

  Bytes odd;
  put(odd, "data");
  put32(odd, 5);
  put16(odd, 16384);
  put16(odd, 16384);
  odd.push_back(0x7F);
  ASSERT_EQ(scan(odd).waves.size(), 1u);
  EXPECT_EQ(scan(odd).waves[0].frames, (std::vector<double>{0.5, 0.5, 0.5, 0.5, 0.0}));

  for (const Bytes& tail :
       {Bytes{'d', 'a', 't'}, Bytes{'d', 'a', 't', 'a'}, Bytes{'d', 'a', 't', 'a', 1, 0}}) {
    EXPECT_TRUE(scan(tail).waves.empty()) << tail.size();
  }

  Bytes many;
  for (int i = 0; i < 600; ++i) {
    Bytes empty = dataChunk({});
    many.insert(many.end(), empty.begin(), empty.end());
    many.push_back(0);
  }
  EXPECT_EQ(scan(many).waves.size(), 512u);
}

TEST(SoundFont, SampleHeadersInFileOrder) {
  Bytes file = soundFont();
  SoundBank bank = readSoundFont(file.data(), file.size());
  EXPECT_EQ(bank.format, "SoundFont 2");
  EXPECT_EQ(bank.declaredWaves, 4u);
  ASSERT_EQ(bank.waves.size(), 4u);
  EXPECT_EQ(bank.waves[0].name, "Slow");
  EXPECT_EQ(bank.waves[0].rate, 22050u);
  EXPECT_EQ(bank.waves[0].points, 100u);
  EXPECT_EQ(bank.waves[0].frames.size(), 200u);
  EXPECT_NEAR(bank.waves[0].frames[100], (50 * 200 - 15000) / 32768.0, 0.01);
  // A wave already at 44100 Hz is copied unchanged.
  EXPECT_EQ(bank.waves[1].name, "Native");
  ASSERT_EQ(bank.waves[1].frames.size(), 50u);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(bank.waves[1].frames[i], ((100 + i) * 200 - 15000) / 32768.0);
  }
  // Points past the sample data: an empty wave keeps its index.
  EXPECT_EQ(bank.waves[2].name, "Broken");
  EXPECT_TRUE(bank.waves[2].frames.empty());
  // So does a rate no audio has (1 Hz would resample 150 points to 6.6 million frames).
  EXPECT_EQ(bank.waves[3].rate, 1u);
  EXPECT_TRUE(bank.waves[3].frames.empty());
}

TEST(SoundFont, BrokenStructureIsRejected) {
  Bytes good = soundFont();
  auto reject = [](Bytes bytes, const char* why) {
    EXPECT_THROW(readSoundFont(bytes.data(), bytes.size()), BankError) << why;
  };
  reject(Bytes(good.begin(), good.begin() + 11), "too short for a RIFF header");
  reject(Bytes(good.begin(), good.end() - 60), "cut inside the headers");
  reject(riff("sfbk", {list("sdta", {chunk("smpl", Bytes(4, 0))})}), "no pdta");
  reject(riff("sfbk", {list("sdta", {}), list("pdta", {chunk("shdr", Bytes(46, 0))})}), "no smpl");
  reject(riff("sfbk", {list("sdta", {chunk("smpl", Bytes(4, 0))}),
                       list("pdta", {chunk("shdr", Bytes(45, 0))})}),
         "headers of 45 bytes");
  Bytes lying = good;
  lying[4] = 0xFF;  // a RIFF size past the end is bounded by the bytes read
  lying[5] = 0xFF;
  EXPECT_EQ(readSoundFont(lying.data(), lying.size()).waves.size(), 4u);
}

// Bytes in memory that note every read made through the interface.
class CountingBytes : public BankBytes {
 public:
  explicit CountingBytes(Bytes bytes)
      : bytes_(std::move(bytes)), view_(bytes_.data(), bytes_.size()) {}
  std::uint64_t size() const override { return bytes_.size(); }
  void read(std::uint64_t offset, std::size_t length, std::uint8_t* out) const override {
    reads.push_back({offset, offset + length});
    view_.read(offset, length, out);
  }
  // How many of the bytes in [from, to) the reads so far took.
  std::uint64_t readWithin(std::uint64_t from, std::uint64_t to) const {
    std::uint64_t taken = 0;
    for (auto [a, b] : reads)
      taken += std::max(a, from) < std::min(b, to) ? std::min(b, to) - std::max(a, from) : 0;
    return taken;
  }
  mutable std::vector<std::pair<std::uint64_t, std::uint64_t>> reads;

 private:
  Bytes bytes_;
  MemoryBankBytes view_;
};

// Where the payload of the first chunk with this id starts, and its size.
std::pair<std::uint64_t, std::uint64_t> payloadOf(const Bytes& bytes, const char* id) {
  auto at = std::search(bytes.begin(), bytes.end(), id, id + 4) - bytes.begin();
  return {at + 8, bytes[at + 4] | bytes[at + 5] << 8 | bytes[at + 6] << 16};
}

// Opening a bank reads its headers only; a wave's samples are read when it is asked for, and
// give the same frames as a bank read whole.
TEST(SoundFont, HeadersAloneLeaveTheSamplesUnread) {
  Bytes file = soundFont();
  auto [smpl, smplSize] = payloadOf(file, "smpl");
  auto bytes = std::make_shared<CountingBytes>(file);
  SoundBank bank = readSoundFontHeaders(bytes);
  ASSERT_EQ(bank.waves.size(), 4u);
  EXPECT_EQ(bank.waves[1].name, "Native");
  EXPECT_EQ(bytes->readWithin(smpl, smpl + smplSize), 0u);
  for (const BankWave& wave : bank.waves) EXPECT_TRUE(wave.frames.empty());

  SoundBank whole = readSoundFont(file.data(), file.size());
  bytes->reads.clear();
  EXPECT_EQ(bank.waveFrames(1), whole.waves[1].frames);
  EXPECT_EQ(bytes->reads, (decltype(bytes->reads){{smpl + 200, smpl + 300}}));
  for (std::size_t i = 0; i < bank.waves.size(); ++i) {
    EXPECT_EQ(bank.waveFrames(i), whole.waves[i].frames) << i;
  }
  EXPECT_TRUE(bank.waveFrames(4).empty());  // past the table
}

// The DLS scan reads the bytes around the waves; of a long wave's samples at most one window.
TEST(DlsScan, LeavesLongWavesUnread) {
  Bytes file = riff(
      "DLS ",
      {list("wave", {chunk("fmt ", Bytes(16, 1)), dataChunk(std::vector<std::int16_t>(150000, 7))}),
       list("wave", {dataChunk({1, 2})})});
  auto [data, dataSize] = payloadOf(file, "data");
  auto bytes = std::make_shared<CountingBytes>(file);
  SoundBank bank = scanDlsHeaders(bytes, file.size());
  ASSERT_EQ(bank.waves.size(), 2u);
  EXPECT_LE(bytes->readWithin(data, data + dataSize), 65536u);
  EXPECT_EQ(bank.waveFrames(0), std::vector<double>(300000, 7 / 32768.0));
  EXPECT_EQ(bank.waveFrames(1),
            (std::vector<double>{1 / 32768.0, 1 / 32768.0, 2 / 32768.0, 2 / 32768.0}));
}

// Headers that ask for more frames than a wave or a bank may have make the bank invalid before
// anything is resampled; up to the limits it opens.
TEST(SoundFont, FramesAreBoundedPerWaveAndInTotal) {
  struct Case {
    std::uint32_t points, rate;
    int headers;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      // 1 MB asking for 22 million frames in each of 8 waves.
      {500000, 1000, 8,
       "wave 0: 500000 points at 1000 Hz give 22050000 frames at 44100 Hz, more than the "
       "16777216 a wave may have"},
      {380436, 1000, 1, "wave 0: 380436 points at 1000 Hz give 16777228 frames"},
      {380435, 1000, 1, ""},
      // 13.23 million frames a wave: the sixth passes the bank's 2^26.
      {300000, 1000, 512,
       "wave 5: the waves up to this one give 79380000 frames at 44100 Hz, more than the "
       "67108864 a bank may have"},
      {300000, 1000, 5, ""},
  };
  for (const Case& c : cases) {
    auto bytes = std::make_shared<CountingBytes>(greedySoundFont(c.points, c.rate, c.headers));
    try {
      SoundBank bank = readSoundFontHeaders(bytes);
      EXPECT_EQ(c.error, "") << c.points << " x" << c.headers;
      EXPECT_EQ(bank.waves.size(), static_cast<std::size_t>(c.headers));
    } catch (const BankError& e) {
      EXPECT_NE(c.error, "") << e.what();
      EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << e.what();
    }
  }
}

std::string writeTemp(const std::string& name, const Bytes& bytes) {
  std::string path =
      (std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))).string();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return path;
}

TEST(SoundBankFile, ChoosesTheReaderByFormAndNamesTheFileOnErrors) {
  std::string sf2 = writeTemp("bank.sf2", soundFont());
  EXPECT_EQ(loadSoundBank(sf2).waves.size(), 4u);
  std::string dls = writeTemp("bank.dls", riff("DLS ", {dataChunk({1, 2})}));
  EXPECT_EQ(loadSoundBank(dls).format, "DLS");
  std::string text = writeTemp("bank.txt", Bytes{'h', 'i'});
  for (const std::string& path : {text, std::string("/nonexistent/bank.sf2"),
                                  std::filesystem::temp_directory_path().string()}) {
    try {
      loadSoundBank(path);
      ADD_FAILURE() << path;
    } catch (const BankError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(path + ": ", 0), 0u) << e.what();
    }
  }
  // PlatformServices with an explicit bank: the error reaches the caller of bank(); waves
  // asked for first come back empty.
  PlatformServices broken(BankChoice::file(text));
  EXPECT_THROW(broken.bank(), BankError);
  PlatformServices brokenWaves(BankChoice::file(text));
  EXPECT_FALSE(brokenWaves.loadWave(0).has_value());
  PlatformServices chosen(BankChoice::file(sf2));
  EXPECT_TRUE(chosen.loadWave(3).has_value());
  EXPECT_FALSE(chosen.loadWave(4).has_value());
  EXPECT_FALSE(PlatformServices(BankChoice::none()).loadWave(0).has_value());
  for (const std::string& path : {sf2, dls, text}) std::remove(path.c_str());
}

// A DLS file is read up to one byte less than 10 MiB: a chunk past that is not found.
TEST(SoundBankFile, DlsReadLimit) {
  Bytes big = riff("DLS ", {chunk("junk", Bytes(kDlsReadLimit - 30, 0))});
  Bytes wave = dataChunk({1, 2, 3, 4, 5, 6, 7, 8});
  big.insert(big.end(), wave.begin(), wave.end());
  ASSERT_GT(big.size(), kDlsReadLimit);
  EXPECT_EQ(scan(big).waves.size(), 1u);
  std::string path = writeTemp("big.dls", big);
  EXPECT_TRUE(loadSoundBank(path).waves.empty());
  std::remove(path.c_str());
}

TEST(Resample, DoublesTwentyTwoKilohertzAndIgnoresTheRenderMode) {
  std::vector<double> in(1000);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = std::sin(0.05 * static_cast<double>(i));
  std::vector<double> out = resampleTo44100(in.data(), in.size(), 22050);
  ASSERT_EQ(out.size(), 2000u);
  EXPECT_NEAR(out[1000], in[500], 1e-3);
  std::vector<double> again;
  {
    RenderModeScope mode;
    again = resampleTo44100(in.data(), in.size(), 22050);
  }
  EXPECT_EQ(again, out);
  EXPECT_EQ(resampleTo44100(in.data(), in.size(), 44100), in);
  EXPECT_TRUE(resampleTo44100(in.data(), in.size(), 0).empty());
}

// The default bank of the shipped song, where the machine has it.
TEST(DefaultBank, TimGm6mbFillsTheTable) {
  if (!std::filesystem::exists(kDefaultBankPath)) GTEST_SKIP() << "no " << kDefaultBankPath;
  SoundBank bank = loadSoundBank(kDefaultBankPath);
  EXPECT_EQ(bank.declaredWaves, 520u);
  ASSERT_EQ(bank.waves.size(), 512u);
  for (std::size_t i = 0; i < bank.waves.size(); ++i) {
    const BankWave& wave = bank.waves[i];
    const std::vector<double> frames = bank.waveFrames(i);
    EXPECT_FALSE(frames.empty()) << wave.name;
    if (wave.rate == 44100) {
      EXPECT_EQ(frames.size(), wave.points) << wave.name;
    } else if (wave.rate == 22050) {
      EXPECT_EQ(frames.size(), 2 * wave.points) << wave.name;
    }
  }
}

}  // namespace
}  // namespace exemusic
