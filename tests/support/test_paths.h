// Where a test finds the programs it starts and the files of the checkout, at run time, so that no
// build path is compiled into a test: the programs lie beside the running test program (build/bin);
// the checkout is $KESTROVA_SOURCE_DIR, which CTest sets for every test, else the source folder that
// the build folder's CMakeCache.txt names (a test program started by hand).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace kestrova {

// The folder of the running test program, where the programs of the build lie too.
inline std::string testBinDir() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().string();
}

// The top of the checkout.
inline std::string testSourceDir() {
  if (const char* dir = std::getenv("KESTROVA_SOURCE_DIR"); dir != nullptr && *dir != '\0') return dir;
  std::ifstream cache(std::filesystem::path(testBinDir()).parent_path() / "CMakeCache.txt");
  const std::string key = "Kestrova_SOURCE_DIR:STATIC=";
  for (std::string line; std::getline(cache, line);)
    if (line.rfind(key, 0) == 0) return line.substr(key.size());
  return {};
}

}  // namespace kestrova
