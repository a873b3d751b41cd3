// What MIB modules import, worked out before libsmi loads them. libsmi loads a module that a file
// imports by itself, while it parses that file's IMPORTS, one file open inside the other: it can hold
// no more than 30 files open so (a deeper chain ends the program inside libsmi), and in a cycle the
// module loaded that way finds nothing yet defined of the module that imports it. So the folder is
// indexed once per run (module name to file and imports); a chain too deep is named before anything
// loads; and a cycle is loaded as one text: its first module with the definitions of the others added
// after its own, each other module then with its imports from the cycle taken from that first one.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrova {

// How many files libsmi holds open one inside another while it loads a module, the module's own file
// counted.
inline constexpr std::size_t kMaxImportNesting = 30;

// Symbols imported from one module.
using MibImportGroup = std::pair<std::string, std::vector<std::string>>;  // module, symbols

// The parts of a module's text: its name, its imports by module, and where its IMPORTS clause and its
// definitions lie (byte offsets).
struct MibModuleText {
  std::string name;
  std::vector<MibImportGroup> imports;
  std::size_t importsBegin{}, importsEnd{};  // the clause from "IMPORTS" through ";" (both 0 without one)
  std::size_t bodyBegin{}, bodyEnd{};        // after the clause (or BEGIN) up to the final END
};

// The parts of a module's text; nothing when it has no "name DEFINITIONS ... BEGIN ... END".
std::optional<MibModuleText> parseMibModuleText(std::string_view text);

// A module's name and the modules it imports from, in the order of its IMPORTS clause, read no further
// than that clause; nothing when the text does not begin a module.
struct MibModuleHeader {
  std::string name;
  std::vector<std::string> imports;
};
std::optional<MibModuleHeader> parseMibModuleHeader(std::string_view text);

// The modules of one folder as libsmi finds them, each file read at most once.
class MibModuleIndex {
 public:
  // Lists the folder (once).
  explicit MibModuleIndex(std::filesystem::path folder);

  // The file of a module: the one a listed file gave, else the one libsmi reads, the module's name with
  // "", ".my", ".smiv1", ".smiv2", ".sming", ".mib" or ".txt", then the same in lower case; nothing when
  // the folder has none.
  std::optional<std::filesystem::path> fileOf(const std::string& module);
  // The modules a module imports from; none when no file holds it.
  const std::vector<std::string>& importsOf(const std::string& module);
  // The module of a listed file: known by that file from now on.
  void provide(const MibModuleHeader& header, const std::filesystem::path& file);

  // The import cycles that `module` reaches (its own included), each as its modules; a cycle comes
  // after every cycle it imports from.
  std::vector<std::vector<std::string>> cyclesFrom(const std::string& module);
  // The longest chain of files libsmi opens one inside another to load `module` with `imports`: the
  // imports in order, each one not loaded yet with its own imports first, and so on.
  std::vector<std::string> nestingChain(const std::string& module, const std::vector<std::string>& imports,
                                        const std::function<bool(const std::string&)>& loaded);

  // The text of a module's file, read when it lies on a cycle; nothing when it cannot be read.
  std::optional<std::string> textOf(const std::string& module);

 private:
  struct Module {
    std::optional<std::filesystem::path> file;
    std::vector<std::string> imports;
    int component{-1};  // the modules that reach each other, once worked out
  };
  Module& entry(const std::string& name);
  std::optional<std::filesystem::path> findFile(std::string_view module) const;
  void assignComponents(const std::string& root);

  std::filesystem::path folder_;
  std::set<std::string, std::less<>> files_;
  std::map<std::string, Module, std::less<>> modules_;
  std::vector<std::vector<std::string>> components_;
};

// A module of a cycle as it loads. The first module loaded of a cycle (the host) carries the
// definitions of the others after its own (their MODULE-IDENTITY as a plain OBJECT IDENTIFIER) and the
// imports of all of them from outside the cycle; `ownLines` is the last line of its own definitions.
// Each other module keeps its own text, its imports from the cycle taken from the host. The IMPORTS
// clause keeps its number of lines, so every definition keeps its line.
struct CycleModuleText {
  std::string text;
  std::vector<std::string> imports;  // the modules the text imports from
  int ownLines{};
};
std::optional<CycleModuleText> hostOfCycle(MibModuleIndex& index, const std::string& host, std::string_view hostText,
                                           const std::vector<std::string>& cycle);
std::optional<CycleModuleText> memberOfCycle(std::string_view text, const std::vector<std::string>& cycle,
                                             const std::string& host);

}  // namespace kestrova
