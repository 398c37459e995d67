// The fuzz targets' bodies: any input either is refused the way the code documents (an
// exception of the documented type) or runs to the end; a broken promise aborts.
#include "fuzz/fuzz_targets.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/render.h"
#include "engine/services.h"
#include "engine/song_image.h"
#include "fuzz/fuzz_services.h"
#include "platform/gsm_decode.h"
#include "platform/sound_bank.h"
#include "platform/speech_markup.h"
#include "songkit/midi.h"
#include "songkit/nodes.h"
#include "songkit/songkit.h"
#include "songkit/voices.h"

namespace exemusic::fuzz {
namespace {

// Ends the process with abort rather than an exception, so a catch block around the caller, such
// as the one in soundFont, cannot swallow the failure.
[[noreturn]] void broken(const std::string& what) {
  std::fprintf(stderr, "fuzz: %s\n", what.c_str());
  std::abort();
}

// Real GSM decoding; a bank of three short waves; speech as a fixed short sound after the
// markup translation, so no speech process starts and every input is quick.
class FuzzServices : public EngineServices {
 public:
  std::vector<std::int16_t> decodeGsm(const std::uint8_t* data, std::size_t length) override {
    return decodeGsmBlocks(data, length);
  }
  std::optional<std::vector<double>> loadWave(std::uint32_t index) override {
    // Indexes 0 to 2 exist, and nullopt stands for a wave the bank does not have.
    if (index >= 3) return std::nullopt;
    std::vector<double> wave;
    for (std::size_t i = 0; i < 300; ++i) {
      // A rising ramp that steps by index + 1 and wraps at 64, so values run from -1.0 to 0.96875.
      // For index 1 and i = 40, 80 % 64 is 16, which gives -0.5.
      wave.push_back(static_cast<double>((i * (index + 1)) % 64) / 32.0 - 1.0);
    }
    return wave;
  }
  std::vector<std::int16_t> speak(const char* text) override {
    // The translation runs for every non-null text, so song inputs exercise it too; only whether
    // its result is empty matters here.
    if (text == nullptr || speechMarkupToSsml(text).empty()) return {};
    std::vector<std::int16_t> pcm(500);
    // The product outgrows 16 bits and wraps: i = 337 gives 32689, i = 338 gives 32786, stored as
    // -32750.
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::int16_t>(i * 97);
    return pcm;
  }
};

}  // namespace

std::unique_ptr<EngineServices> makeFuzzServices() {
  return std::make_unique<FuzzServices>();
}

namespace {

// A tag the translation writes, at `at` of `out`; its length, or 0 when it is none.
std::size_t knownTag(const std::string& out, std::size_t at, std::vector<std::string>& open) {
  static const char* const kOpening[] = {"<speak xml:lang=\"", "<voice xml:lang=\"", "<emphasis>",
                                         "<break time=\""};
  static const char* const kNames[] = {"speak", "voice", "emphasis", "break"};
  std::size_t end = out.find('>', at);
  if (end == std::string::npos) return 0;
  std::string tag = out.substr(at, end + 1 - at);
  if (tag.size() > 2 && tag[1] == '/') {
    // A closing tag must name the innermost open element, so crossed nesting is refused as well as
    // a stray close.
    if (open.empty() || tag != "</" + open.back() + ">") return 0;
    open.pop_back();
    return tag.size();
  }
  // The one attribute value: a language name, or a length in milliseconds.
  auto valueIs = [&](std::size_t from, const char* allowed, const char* closing) {
    // For a break of "5ms" the tag has 19 characters, the prefix 13 and the closing 5, which
    // leaves the one character "5". On a shorter tag the count wraps round and substr takes
    // whatever is left; the size test below then refuses it, even where the opening quote doubles
    // as the closing one.
    std::string value = tag.substr(from, tag.size() - from - std::strlen(closing));
    return tag.ends_with(closing) && tag.size() >= from + std::strlen(closing) && !value.empty() &&
           value.find_first_not_of(allowed) == std::string::npos;
  };
  for (std::size_t k = 0; k < std::size(kOpening); ++k) {
    const std::size_t prefix = std::strlen(kOpening[k]);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    if (tag.rfind(kOpening[k], 0) != 0) continue;
    bool wellFormed = std::string(kNames[k]) == "break"
                          ? valueIs(prefix, "0123456789", "ms\"/>")
                          : tag == "<emphasis>" ||
                                valueIs(prefix, "abcdefghijklmnopqrstuvwxyz0123456789-", "\">");
    if (!wellFormed) return 0;
    // A break closes itself, so it must not wait on the stack for a closing tag.
    if (std::string(kNames[k]) != "break") open.push_back(kNames[k]);
    return tag.size();
  }
  return 0;
}

// A song with instruments on MIDI channels 1, 2 and 10 (song channels 0, 1, 9).
songkit::Song midiHost() {
  using namespace songkit;
  Song song;
  song.totalFrames = 44100;
  std::vector<In> outputs;
  for (int channel : {0, 1, 9}) {
    NodeRef voice;
    {
      // The scope ends with this block, before the manager is made, so the manager does not become
      // part of its own voice.
      VoiceScope scope(song.graph);
      voice = envelopedVoice(song.graph, voiceNote(song.graph), adsr(song.graph, {}));
    }
    NodeRef manager =
        voiceManager(song.graph, voice, {.lowestKey = channel * 10, .highestKey = 100});
    outputs.push_back(song.channelOutput(channel, song.channelList(channel, {manager}), 1.0));
  }
  song.setOutput(mix(song.graph, outputs), 1.0);
  return song;
}

}  // namespace

void songFile(const std::uint8_t* data, std::size_t size) {
  SongImage song;
  try {
    // Only SongFileError counts as a refusal; another exception leaves the function and fails the
    // run.
    song = parseSongFile(std::vector<std::uint8_t>(data, data + size));
  } catch (const SongFileError&) {
    return;
  }
  // Declared before the engine, which holds on to no longer-lived object: locals are destroyed in
  // reverse order, so the services outlast it.
  FuzzServices services;
  Engine engine;
  initEngine(engine, song, &services);
  beginRender(engine);
  RenderCursor cursor;
  // Two floats for each frame, 8192 in all.
  std::vector<float> out(2 * kSongFrames);
  RenderModeScope mode;
  renderFrames(engine, cursor, out.data(), kSongFrames);
}

void soundFont(const std::uint8_t* data, std::size_t size) {
  try {
    SoundBank bank = readSoundFont(data, size);
    if (bank.waves.size() > kBankWaves) broken("more waves than the table holds");
  } catch (const BankError&) {
  }
}

void dlsFile(const std::uint8_t* data, std::size_t size) {
  // No exception is caught, because the scan has no refusal to report: it must return a bank for
  // any bytes.
  SoundBank bank = scanDls(data, size);
  if (bank.waves.size() > kBankWaves) broken("more waves than the table holds");
}

void speechMarkup(const std::uint8_t* data, std::size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  std::string out = speechMarkupToSsml(in);
  // The result is dropped; the call only has to cope with arbitrary text.
  languageForLangId(in);
  std::vector<std::string> open;
  for (std::size_t at = 0; at < out.size();) {
    if (out[at] == '<') {
      std::size_t length = knownTag(out, at, open);
      if (length == 0) broken("markup of its own in the output: " + out);
      // Skips the whole tag, so a '>' met by the loop belongs to text. The length is above zero
      // here, so the loop moves on.
      at += length;
      continue;
    }
    if (out[at] == '>') broken("a bare '>' in the output: " + out);
    // Comparing near the end uses just the characters left, so a cut-off entity such as "&am" is
    // unequal and refused.
    if (out[at] == '&' && out.compare(at, 5, "&amp;") != 0 && out.compare(at, 4, "&lt;") != 0 &&
        out.compare(at, 4, "&gt;") != 0)
      broken("a bare '&' in the output: " + out);
    ++at;
  }
  if (!open.empty()) broken("unclosed elements in the output: " + out);
}

void midiFile(const std::uint8_t* data, std::size_t size) {
  // The importer reads a path: give it an anonymous file of the bytes.
  int fd = ::memfd_create("fuzz.mid", 0);
  if (fd < 0) broken("no memfd");
  for (std::size_t done = 0; done < size;) {
    // A write may take fewer bytes than asked, so the loop resumes after those already written.
    ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) broken("memfd write");
    done += static_cast<std::size_t>(n);
  }
  // Built on the first call only; each input is imported into a copy.
  static const songkit::Song host = midiHost();
  songkit::Song song = host;
  try {
    // The path names this process's own descriptor, so it must stay open until the import is over;
    // both ways out close it.
    songkit::importMidi(song, "/proc/self/fd/" + std::to_string(fd),
                        {.channels = {{0, 0}, {1, 1}, {9, 9}}, .extendSong = true});
  } catch (const std::runtime_error&) {
    ::close(fd);
    return;
  }
  ::close(fd);
  std::vector<std::uint8_t> bytes;
  try {
    // Once the importer has accepted a file, a failure to build or to parse the result is a broken
    // promise, not a refusal.
    bytes = song.build();
  } catch (const std::exception& e) {
    broken(std::string("the imported song cannot be built: ") + e.what());
  }
  try {
    parseSongFile(bytes);
  } catch (const SongFileError& e) {
    broken(std::string("the imported song is not valid: ") + e.what());
  }
}

Target targetNamed(std::string_view name) {
  if (name == "song") return songFile;
  if (name == "soundfont") return soundFont;
  if (name == "dls") return dlsFile;
  if (name == "speech_markup") return speechMarkup;
  if (name == "midi") return midiFile;
  if (name == "two_paths") return twoPaths;
  if (name == "song_two_paths") return songFileTwoPaths;
  // An unknown name gives null, which a caller must test before calling the target.
  return nullptr;
}

}  // namespace exemusic::fuzz
