// Sound bank reading: the DLS byte scan and SoundFont 2 sample headers on small hand-made
// files, bank files that cannot be used, and resampling.
#include "platform/sound_bank.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/render.h"
#include "platform/platform_services.h"
#include "platform/resample.h"

namespace exemusic {
namespace {

using Bytes = std::vector<std::uint8_t>;

void put(Bytes& b, const std::string& text) {
  b.insert(b.end(), text.begin(), text.end());
}
void put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put16(Bytes& b, std::int16_t v) {
  b.push_back(static_cast<std::uint8_t>(v & 0xFF));
  b.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}
Bytes chunk(const std::string& id, const Bytes& body) {
  Bytes b;
  put(b, id);
  put32(b, static_cast<std::uint32_t>(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  if (body.size() % 2) b.push_back(0);
  return b;
}
Bytes list(const std::string& type, const std::vector<Bytes>& chunks) {
  Bytes body;
  put(body, type);
  for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
  return chunk("LIST", body);
}
Bytes riff(const std::string& form, const std::vector<Bytes>& chunks) {
  Bytes body;
  put(body, form);
  for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
  return chunk("RIFF", body);
}
Bytes dataChunk(const std::vector<std::int16_t>& samples) {
  Bytes body;
  for (std::int16_t s : samples) put16(body, s);
  return chunk("data", body);
}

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

// A SoundFont with three sample headers and the terminal record.
Bytes soundFont(std::uint32_t badEnd = 150) {
  Bytes smpl;
  for (int i = 0; i < 150; ++i) put16(smpl, static_cast<std::int16_t>(i * 200 - 15000));
  Bytes shdr;
  auto header = [&](const std::string& name, std::uint32_t start, std::uint32_t end,
                    std::uint32_t rate) {
    Bytes record(20, 0);
    std::copy(name.begin(), name.end(), record.begin());
    put32(record, start);
    put32(record, end);
    put32(record, start);
    put32(record, end);
    put32(record, rate);
    record.push_back(60);
    record.push_back(0);
    put16(record, 0);
    put16(record, 1);
    shdr.insert(shdr.end(), record.begin(), record.end());
  };
  header("Slow", 0, 100, 22050);
  header("Native", 100, 150, 44100);
  header("Broken", 140, badEnd + 1, 44100);
  header("Crawl", 0, 150, 1);
  header("EOS", 0, 0, 0);
  return riff("sfbk", {list("INFO", {chunk("ifil", Bytes{2, 0, 1, 0})}),
                       list("sdta", {chunk("smpl", smpl)}),
                       list("pdta", {chunk("phdr", Bytes(38, 0)), chunk("shdr", shdr)})});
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
