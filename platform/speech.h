// Speech synthesis with espeak-ng: SSML to 16-bit mono PCM at 44100 Hz.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace exemusic {

// Starts the speech server, unless it is running: a child process in which every text is spoken
// by a fresh synthesizer of its own. It is forked, so call this while the process has a single
// thread (PlatformServices does, when constructed): forking a process with other threads running
// may leave the server waiting on a lock another thread held. When the process exits normally,
// the server is told to end and waited for (unless another thread is talking to it right then),
// so that no process of ours outlives the program; killed, the process takes the server with it.
void startSpeechServer();

// Speaks SSML through the speech server (started here if it is not running yet). Every text is
// synthesized from the same pristine state, so the same text gives the same samples whatever
// was spoken before, in this process or any other; the first result for a text is kept.
// Callers on any thread wait for the server. Empty when the server or the synthesizer cannot
// be started, fails or takes far too long.
std::vector<std::int16_t> synthesizeSsml(const std::string& ssml);

}  // namespace exemusic
