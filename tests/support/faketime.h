// libfaketime (Debian package faketime) for end-to-end runs of KestrovaSrv on a made-up wall clock.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace kestrova {

// The preload library, or "" when it is not installed.
inline std::string faketimeLibrary() {
  for (const char* arch : {"x86_64-linux-gnu", "aarch64-linux-gnu", "i386-linux-gnu"}) {
    const std::string path = std::string("/usr/lib/") + arch + "/faketime/libfaketime.so.1";
    if (std::filesystem::exists(path)) return path;
  }
  return {};
}

// ASAN_OPTIONS for a sanitizer build under a preload library: its runtime then is not the first
// library loaded, which it accepts when told.
inline std::string asanOptionsWithPreload() {
  const char* asan = std::getenv("ASAN_OPTIONS");
  return (asan != nullptr ? std::string(asan) + ":" : std::string()) + "verify_asan_link_order=0";
}

}  // namespace kestrova
