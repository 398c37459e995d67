// Shared libraries whose calls are looked up when first needed instead of linked, so that a run
// that never needs one does not load it, with the dozens of libraries it pulls in, on every
// start. The small program links them instead: it always plays, and there size counts.
//
// A library's calls are listed as X(function, call) entries; a record of them declares each
// with EXEMUSIC_LATE_CALL and, where they are looked up, binds each with EXEMUSIC_BIND_LATE_CALL.
#pragma once

#include <dlfcn.h>

#include <string>

namespace exemusic {

#ifdef EXEMUSIC_SMALL_PLAYER
#define EXEMUSIC_LATE_CALL(function, call) static constexpr decltype(&function) call = &function;
#else
#define EXEMUSIC_LATE_CALL(function, call) decltype(&function) call = nullptr;
#endif

// After `true`, with `library` and a record `calls` in scope: && each call found and bound.
#define EXEMUSIC_BIND_LATE_CALL(function, call) &&bindLateCall(library, #function, calls.call)

// Opens a library by its soname for the rest of the process; nullptr, with the loader's reason,
// when it cannot be loaded.
inline void* openLateLibrary(const char* soname, std::string& reason) {
  void* library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = ::dlerror();
    reason = why != nullptr ? why : std::string(soname) + " cannot be loaded";
  }
  return library;
}

// Looks up one call of an open library; false when the library lacks it.
template <class Call>
bool bindLateCall(void* library, const char* name, Call& call) {
  call = reinterpret_cast<Call>(::dlsym(library, name));
  return call != nullptr;
}

}  // namespace exemusic
