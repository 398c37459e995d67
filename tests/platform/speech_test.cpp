// Speech: the markup translation on ordinary and hostile input, and espeak-ng synthesis through
// the platform services and the Speech node.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <thread>

#include "engine/render.h"
#include "engine/song_image.h"
#include "platform/platform_services.h"
#include "platform/speech_markup.h"
#include "songkit/samples.h"
#include "tests/support/song_fixture.h"

namespace exemusic {
namespace {

// Builds the expected output around a body, so the cases below spell out just the part inside the
// root element. The root's text appears again in the tag pattern of the random test, so a change
// to it has to be made in both places.
std::string speak(const std::string& body) {
  return "<speak xml:lang=\"en-us\">" + body + "</speak>";
}

TEST(SpeechMarkup, TranslatesKnownElementsAndEscapesText) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Character references are decoded once and the result is escaped again: "&amp;amp;" becomes
  // "&amp;" and goes out as "&amp;amp;", while the unknown "&bogus;" keeps its letters and has its
  // ampersand escaped. In a list such as "407;409" the first id picks the voice. Bytes from 0x80
  // up are read as Windows-1252 and written as UTF-8, so \x93 becomes a three-byte quotation mark.
  // Each of the five unusable characters in the control case turns into one space.
  const Case cases[] = {
      {"<lang langid=\"409\">Hello <emph>there</emph>.</lang>",
       speak("<voice xml:lang=\"en-us\">Hello <emphasis>there</emphasis>.</voice>")},
      {"<LANG LANGID='407;409'>Tag</LANG> <emphasis>x</emphasis>",
       speak("<voice xml:lang=\"de\">Tag</voice> <emphasis>x</emphasis>")},
      {"<lang langid=\"999\">unknown language</lang>", speak("unknown language")},
      {"a <silence msec=\"250\"/> b <silence msec=\"1e9\"/>",
       speak("a <break time=\"250ms\"/> b ")},
      {"a < b & c > d \"q\" 'a'", speak("a &lt; b &amp; c &gt; d \"q\" 'a'")},
      {"&lt;emph&gt; &#60;x&#x3E; &amp;amp; &bogus; &",
       speak("&lt;emph&gt; &lt;x&gt; &amp;amp; &amp;bogus; &amp;")},
      {"\x93quoted\x94 \x80 \xe9", speak("\xe2\x80\x9cquoted\xe2\x80\x9d \xe2\x82\xac \xc3\xa9")},
      {"\x01\x7f\x81&#0;&#xD800;", speak("     ")},
      {"<pron sym=\"h eh 1 l ow\"/>plain <volume level=\"50\">kept</volume>", speak("plain kept")},
  };
  for (const Case& c : cases) EXPECT_EQ(speechMarkupToSsml(c.in), c.out) << c.in;
}

TEST(SpeechMarkup, HostileInputStaysText) {
  struct Case {
    std::string in;
    std::string out;
  };
  // An end tag also closes what was opened inside its element: in the crossed case "</lang>" ends
  // the emphasis first and then the voice, which leaves the later "</emph>" with nothing to close,
  // so it is dropped. "<1abc>" is kept as escaped text because a tag name cannot start with a
  // digit.
  const Case cases[] = {
      {"<audio src=\"/etc/passwd\"/>x<audio src='file:///dev/zero'>y</audio>", speak("xy")},
      {"<!DOCTYPE s [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>&e;", speak("&amp;e;")},
      {"<?xml version=\"1.0\"?><!-- <emph> -->text<!-- never closed", speak("text")},
      {"<![CDATA[<emph>]]>after", speak("after")},
      {"<emph><emph>unbalanced", speak("<emphasis><emphasis>unbalanced</emphasis></emphasis>")},
      {"</lang></emph>stray", speak("stray")},
      {"<lang langid=\"409\"><emph>x</lang>y</emph>",
       speak("<voice xml:lang=\"en-us\"><emphasis>x</emphasis></voice>y")},
      {"ok<unterminated attr=\"x>y", speak("ok")},
      {"<p attr='>'>t</p>", speak("t")},
      {"<lang langid=\"409\" langid=\"\"\"\">z", speak("<voice xml:lang=\"en-us\">z</voice>")},
      {"<speak xml:lang=\"fr\"><voice name=\"x\">v</voice></speak>", speak("v")},
      {"<1abc> <", speak("&lt;1abc&gt; &lt;")},
  };
  for (const Case& c : cases) EXPECT_EQ(speechMarkupToSsml(c.in), c.out) << c.in;

  std::string deep;
  for (int i = 0; i < 100; ++i) deep += "<emph>";
  std::string out = speechMarkupToSsml(deep + "x");
  std::size_t opened = 0;
  // The end tags contain "</emphasis>", which this search does not match, so the count is of start
  // tags alone.
  for (std::size_t at = out.find("<emphasis>"); at != std::string::npos;
       at = out.find("<emphasis>", at + 1)) {
    ++opened;
  }
  EXPECT_EQ(opened, 16u);
}

// An element that is dropped still owns its end tag: the element around it stays open.
TEST(SpeechMarkup, ADroppedElementClosesOnlyItself) {
  auto times = [](int n, const std::string& text) {
    std::string out;
    for (int i = 0; i < n; ++i) out += text;
    return out;
  };
  struct Case {
    std::string in;
    std::string out;
  };
  // In the third case fifteen emphases and the first lang make sixteen open elements. The inner
  // lang has a known id but is still dropped, and its end tag must not close the voice; otherwise
  // "b" would land outside it. The emph after it is the seventeenth again and is dropped the same
  // way, which gives "abcd" in one voice.
  const Case cases[] = {
      {"<lang langid=\"409\">a <lang langid=\"999\">b</lang> c</lang>d",
       speak("<voice xml:lang=\"en-us\">a b c</voice>d")},
      {"<lang langid=\"409\">a <emph>b <lang langid=\"0\">c</lang> d</emph> e</lang>f",
       speak("<voice xml:lang=\"en-us\">a <emphasis>b c d</emphasis> e</voice>f")},
      // Sixteen deep: the seventeenth element is dropped, however it is named.
      {times(15, "<emph>") +
           "<lang langid=\"409\"><lang langid=\"407\">a</lang>b<emph>c</emph>d</lang>e" +
           times(15, "</emph>") + "f",
       speak(times(15, "<emphasis>") + "<voice xml:lang=\"en-us\">abcd</voice>e" +
             times(15, "</emphasis>") + "f")},
      {times(16, "<emph>") + "<emph>x</emph>y" + times(16, "</emph>") + "z",
       speak(times(16, "<emphasis>") + "xy" + times(16, "</emphasis>") + "z")},
  };
  for (const Case& c : cases) EXPECT_EQ(speechMarkupToSsml(c.in), c.out) << c.in;
}

// Whatever the bytes, the output holds only the elements the translation writes, balanced, and
// no bare markup character.
TEST(SpeechMarkup, RandomBytesGiveWellFormedOutput) {
  // Group 1 is the tag without its angle brackets; the checks below tell start, end and empty tags
  // apart by its first and last characters.
  const std::regex tag(
      R"(<(speak xml:lang="en-us"|/speak|voice xml:lang="[a-z0-9-]+"|/voice|emphasis|/emphasis|break time="[0-9]+ms"/)>)");
  // Rich in markup characters and in the letters of the known element names, so that random
  // strings come close to real tags often enough to be useful.
  const std::string alphabet = "<>&;#x/=\"' !?-[]emphlangidsilcenu409DOCTYPE\x93\x01";
  // The fixed seed, and the plain remainder in place of a library distribution, give the same
  // inputs on each run and platform, so a failure can be repeated.
  std::mt19937 random(12345);
  for (int n = 0; n < 2000; ++n) {
    std::string in;
    int length = static_cast<int>(random() % 60);
    for (int i = 0; i < length; ++i) in += alphabet[random() % alphabet.size()];
    std::string out = speechMarkupToSsml(in);
    // The stack of elements open at this point; an end tag has to name the one on top.
    std::vector<std::string> open;
    for (std::size_t at = 0; at < out.size();) {
      if (out[at] == '<') {
        std::smatch m;
        std::string rest = out.substr(at);
        // The match must begin right at this "<"; without that flag the search could skip over a
        // bad tag and accept a later one.
        ASSERT_TRUE(std::regex_search(rest, m, tag, std::regex_constants::match_continuous))
            << in << " -> " << out;
        std::string name = m[1].str();
        if (name[0] == '/') {
          ASSERT_FALSE(open.empty()) << out;
          ASSERT_EQ(open.back(), name.substr(1)) << out;
          open.pop_back();
        } else if (name.back() != '/') {
          // Attributes are cut off, so "voice xml:lang=..." is stored as "voice" and compares
          // equal to "/voice" without its slash. A break ends in "/" and is not pushed.
          open.push_back(name.substr(0, name.find(' ')));
        }
        // Steps over the whole tag, so its own ">" is not taken for a bare one in the text branch.
        at += m.length(0);
      } else {
        ASSERT_NE(out[at], '>') << out;
        if (out[at] == '&') {
          ASSERT_TRUE(out.compare(at, 5, "&amp;") == 0 || out.compare(at, 4, "&lt;") == 0 ||
                      out.compare(at, 4, "&gt;") == 0)
              << out;
        }
        ++at;
      }
    }
    EXPECT_TRUE(open.empty()) << out;
  }
}

double peak(const std::vector<std::int16_t>& samples) {
  int most = 0;
  // Widened to int first, so that -32768 counts as 32768. An empty vector gives 0.
  for (std::int16_t s : samples) most = std::max(most, std::abs(static_cast<int>(s)));
  return most;
}

TEST(Speech, SynthesizesAudibleSpeechAndRepeatsItExactly) {
  PlatformServices services(BankChoice::none());
  const char* text = "<lang langid=\"409\">Executable <emph>music</emph>.</lang>";
  std::vector<std::int16_t> first = services.speak(text);
  ASSERT_GT(first.size(), 44100u / 4);  // a quarter of a second at least
  EXPECT_GT(peak(first), 3000);
  EXPECT_EQ(services.speak(text), first);
  // Another thread gets the same samples.
  std::vector<std::int16_t> fromThread;
  // Joined before the comparison, so the samples are complete and no longer shared between
  // threads.
  std::thread([&] { fromThread = services.speak(text); }).join();
  EXPECT_EQ(fromThread, first);
}

TEST(Speech, TheNodeRendersSpeechOnce) {
  PlatformServices services(BankChoice::none());
  songkit::Song song = testing::emptySong();
  songkit::NodeRef voice = songkit::speech(song, "<lang langid=\"409\">Hi.</lang>");
  song.setOutput(songkit::samplePlayer(song.graph, songkit::SampleFrom::node(voice)), 1.0);
  testing::SongRun run(song, &services);
  double loudest = 0;
  for (StereoPair p : run.frames(8192)) loudest = std::max(loudest, std::abs(p[0]));
  EXPECT_GT(loudest, 0.05);
  const SampleSource& source = sampleSourceOf(run.node(voice));
  EXPECT_GT(source.sampleLength[0], 4410.0);
  EXPECT_EQ(run.node(voice).buffer, source.sampleFrames);
}

// The synthesizer carries state from one text to the next. A text spoken in this process after
// another one must still give exactly what it gives as the only text of a fresh process: here,
// exemusic-render's WAV of a song speaking it.
TEST(Speech, ATextSoundsTheSameWhateverWasSpokenBefore) {
  // Texts of this test alone, so that nothing earlier in the process has spoken them.
  const char* before = "<lang langid=\"409\">Something else, <emph>first</emph>.</lang>";
  const char* text = "<lang langid=\"409\">Then the words that <emph>matter</emph>.</lang>";
  PlatformServices services(BankChoice::none());
  // This puts the synthesizer into a used state before the engine is set up. If nothing were
  // spoken here, the comparison at the end would prove nothing.
  ASSERT_FALSE(services.speak(before).empty());

  songkit::Song song = testing::emptySong();
  songkit::NodeRef voice = songkit::speech(song, text);
  song.setOutput(songkit::samplePlayer(song.graph, songkit::SampleFrom::node(voice)), 1.0);
  SongImage image = parseSongFile(song.build());
  Engine engine;
  initEngine(engine, image, &services);
  // The renderer may write more frames than the song has, so the buffer is sized for those, two
  // floats a frame, and is cut to the song's length afterwards.
  std::vector<float> here(2 * renderedFrameCount(image.header()));
  renderSong(engine, here.data());
  here.resize(2 * static_cast<std::size_t>(image.header().totalFrames));
  // Two silent recordings would also be equal, so silence is ruled out first.
  ASSERT_NE(*std::max_element(here.begin(), here.end()), 0.0f);

  // An array and not a literal, because mkdtemp writes the chosen name over the X's.
  char pattern[] = "/tmp/exemusic-speech-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::filesystem::path dir = pattern;
  songkit::writeFile((dir / "speech.exsong").string(), song.build());
  std::string command = std::string(EXEMUSIC_RENDER_PATH) + " --no-bank --quiet " +
                        (dir / "speech.exsong").string() + " -o " + (dir / "speech.wav").string() +
                        " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char chunk[4096];
  // Reads up to the end of the output before pclose, so the renderer cannot stall on a full pipe;
  // the text is shown if it fails.
  for (std::size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) output.append(chunk, n);
  ASSERT_EQ(pclose(pipe), 0) << output;
  std::ifstream file(dir / "speech.wav", std::ios::binary);
  std::vector<char> wav{std::istreambuf_iterator<char>(file), {}};
  std::filesystem::remove_all(dir);

  // A 44-byte header, then the floats. This has to stop the test on a mismatch, because the copy
  // below takes its length from the file and would run past the end of the vector if the file were
  // longer.
  ASSERT_EQ(wav.size(), 44 + here.size() * sizeof(float));
  std::vector<float> fresh(here.size());
  std::memcpy(fresh.data(), wav.data() + 44, wav.size() - 44);
  // Values are interleaved by channel: a first difference at value 2001 is the second channel of
  // frame 1000.
  auto differ = std::mismatch(here.begin(), here.end(), fresh.begin());
  EXPECT_EQ(differ.first, here.end())
      << "first difference at value " << differ.first - here.begin();
}

}  // namespace
}  // namespace exemusic
