// espeak-ng behind one worker thread. The synthesizer carries state from one call to the next
// (the same text spoken twice sounds different), so each text is synthesized once per process
// and its samples are kept.
#include "platform/speech.h"

#include <espeak-ng/speak_lib.h>
#include <xmmintrin.h>

#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "platform/resample.h"

namespace exemusic {
namespace {

// Ten minutes of speech at the synthesizer's rate: a longer text is cut there.
constexpr std::size_t kMostSamples = 22050 * 600;

int collect(short* samples, int count, espeak_EVENT* events) {
  auto* out = static_cast<std::vector<std::int16_t>*>(events->user_data);
  if (samples == nullptr || count <= 0 || out == nullptr) return 0;
  if (out->size() + static_cast<std::size_t>(count) > kMostSamples) return 1;  // stop here
  out->insert(out->end(), samples, samples + count);
  return 0;
}

class Synthesizer {
 public:
  // Never destroyed: the worker thread waits on it until the process ends.
  static Synthesizer* instance() {
    static Synthesizer* synthesizer = new Synthesizer;
    return synthesizer;
  }

  std::vector<std::int16_t> speak(const std::string& ssml) {
    std::lock_guard<std::mutex> call(callMutex_);
    auto cached = cache_.find(ssml);
    if (cached != cache_.end()) return cached->second;
    if (!started_) return {};
    std::unique_lock<std::mutex> lock(mutex_);
    job_ = &ssml;
    done_ = false;
    wake_.notify_all();
    wake_.wait(lock, [this] { return done_; });
    std::vector<std::int16_t> samples = std::move(result_);
    cache_.emplace(ssml, samples);
    return samples;
  }

 private:
  Synthesizer() {
    try {
      std::thread([this] { work(); }).detach();
      started_ = true;
    } catch (const std::system_error&) {
      started_ = false;
    }
  }

  void work() {
    // A thread inherits its creator's floating-point mode, which may be the render mode.
    _mm_setcsr(0x1F80);
    int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
    if (rate > 0) espeak_SetSynthCallback(collect);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return job_ != nullptr; });
      std::string text = *job_;
      lock.unlock();
      std::vector<std::int16_t> samples =
          rate > 0 ? synthesize(text, rate) : std::vector<std::int16_t>{};
      lock.lock();
      result_ = std::move(samples);
      job_ = nullptr;
      done_ = true;
      wake_.notify_all();
    }
  }

  static std::vector<std::int16_t> synthesize(const std::string& ssml, int rate) {
    std::vector<std::int16_t> raw;
    espeak_ERROR error = espeak_Synth(ssml.c_str(), ssml.size() + 1, 0, POS_CHARACTER, 0,
                                      espeakCHARS_UTF8 | espeakSSML, nullptr, &raw);
    if (error != EE_OK || espeak_Synchronize() != EE_OK) return {};
    std::vector<double> wide(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) wide[i] = raw[i] / 32768.0;
    std::vector<double> resampled = resampleTo44100(wide.data(), wide.size(), rate);
    std::vector<std::int16_t> samples(resampled.size());
    for (std::size_t i = 0; i < resampled.size(); ++i) {
      // Round to nearest (this thread's mode) and keep within 16 bits: the resampler's
      // ringing can overshoot full scale.
      double v = std::nearbyint(resampled[i] * 32768.0);
      samples[i] = static_cast<std::int16_t>(v < -32768.0 ? -32768.0 : v > 32767.0 ? 32767.0 : v);
    }
    return samples;
  }

  std::mutex callMutex_;  // one caller at a time; guards cache_
  std::map<std::string, std::vector<std::int16_t>> cache_;
  bool started_ = false;

  std::mutex mutex_;  // the hand-over between a caller and the worker
  std::condition_variable wake_;
  const std::string* job_ = nullptr;
  std::vector<std::int16_t> result_;
  bool done_ = false;
};

}  // namespace

std::vector<std::int16_t> synthesizeSsml(const std::string& ssml) {
  return Synthesizer::instance()->speak(ssml);
}

}  // namespace exemusic
