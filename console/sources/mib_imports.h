// Modules that import from each other. libsmi loads a module that a file imports by itself, while it
// parses that file's IMPORTS, so in a cycle the module loaded that way finds nothing yet defined of the
// module that imports it. A file whose module lies on such a cycle is therefore loaded as one text: its
// own module with the definitions of the other modules of the cycle added after its own, their imports
// from outside the cycle joined to its own. Its own definitions keep their lines.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrova {

// The parts of a module's text: its name, its imports by module, and where its IMPORTS clause and its
// definitions lie (byte offsets).
struct MibModuleText {
  std::string name;
  std::vector<std::pair<std::string, std::vector<std::string>>> imports;  // module, symbols
  std::size_t importsBegin{}, importsEnd{};  // the clause from "IMPORTS" through ";" (both 0 without one)
  std::size_t bodyBegin{}, bodyEnd{};        // after the clause (or BEGIN) up to the final END
};

// The parts of a module's text; nothing when it has no "name DEFINITIONS ... BEGIN ... END".
std::optional<MibModuleText> parseMibModuleText(std::string_view text);

// The file of a module in `folder` as libsmi looks for it: the name with "", ".my", ".smiv1", ".smiv2",
// ".sming", ".mib" or ".txt" (any letter case).
std::optional<std::filesystem::path> findModuleFile(const std::filesystem::path& folder, std::string_view module);

// A text that loads as the module of `text` with the modules of `folder` that lie on an import cycle
// with it; nothing when it lies on none. `ownLines` is the last line of its own definitions.
struct MergedMibModule {
  std::string text;
  int ownLines{};
  std::vector<std::string> cycle;  // the other modules, as merged
};
std::optional<MergedMibModule> mergeImportCycle(const std::filesystem::path& folder, std::string_view text);

}  // namespace kestrova
