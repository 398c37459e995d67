// Runs the programs built with the tests (exemusic-render above all) and collects what they
// say.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace exemusic::testing {

struct RenderResult {
  int status;          // the exit code; -1 when the program did not exit normally
  std::string output;  // stdout and stderr together
};

// Runs a shell command line with standard error joined to standard output.
inline RenderResult runCommand(const std::string& commandLine) {
  std::string command = commandLine + " 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  std::string output;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

inline RenderResult runRender(const std::string& arguments) {
  return runCommand(std::string(EXEMUSIC_RENDER_PATH) + " " + arguments);
}

}  // namespace exemusic::testing
