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
// library loaded, which it accepts when told. The sanitizer's allocator reads the clock when it maps a
// new region, under that region's lock; libfaketime's first clock_gettime sets itself up with dlsym,
// which may allocate from the same region and wait on that lock for ever. Whether the first clock read
// comes there depends on the sizes allocated before it (the program's path among them), so a server
// hung at its start in some folders only. Without the allocator's timed release to the system it never
// reads the clock.
inline std::string asanOptionsWithPreload() {
  const char* asan = std::getenv("ASAN_OPTIONS");
  return (asan != nullptr ? std::string(asan) + ":" : std::string()) +
         "verify_asan_link_order=0:allocator_release_to_os_interval_ms=-1";
}

}  // namespace kestrova
