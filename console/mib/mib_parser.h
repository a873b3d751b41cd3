// The MIB parser of the compilation run, over libsmi: loads MIB files one after another into one set
// of definitions, lists the traps each listed file defines, describes their variables and names OIDs.
// Modules that a file imports are looked up only in the folder given at creation; modules that import
// each other resolve, and a chain of imports deeper than libsmi can take is refused before anything of
// it loads (console/mib/mib_imports.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "console/mib/mib_imports.h"
#include "platform/result.h"

namespace kestrova {

// How a trap was declared; the two place their number differently under the enterprise.
enum class TrapDeclaration {
  TrapType,          // SMIv1: enterprise.0.number
  NotificationType,  // SMIv2: parent.number
};

// An object a trap carries.
struct MibVariable {
  std::string oid;   // dotted decimal
  bool known{};      // a node of the loaded definitions; the texts below are empty otherwise
  std::string name;
  // The syntax as the run reads it: a type's own name ("DisplayString", "Counter", "MyStatusTC"), a base
  // type with its restriction ("INTEGER (0..65535)", "DisplayString (SIZE (0..255))", "OCTET STRING
  // (SIZE (4))"), or an enumeration ("INTEGER { up(1),down(2) }").
  std::string syntax;
  std::string access;  // "read-only", "read-create" ...; empty when the object has none of the words
  std::string status;  // "current", "mandatory" ...; empty for "optional" and unknown ones
  std::string description;  // lines joined by LF
};

struct MibTrap {
  std::string name;
  TrapDeclaration declaration{};
  std::string enterprise;  // dotted decimal: the ENTERPRISE of a TRAP-TYPE, the parent of a notification
  std::uint32_t number{};
  std::string description;  // lines joined by LF
  std::vector<MibVariable> variables;
};

// The text a module on an import cycle loads from, beside the listed files while it loads.
inline constexpr const char* kCycleFileName = "cycle.tmp";

class MibParser {
 public:
  // A fresh, empty parser whose imports resolve only in `moduleFolder`. libsmi keeps one set of
  // definitions per process: creating a parser drops every definition loaded before, and a second
  // parser cannot exist beside the first.
  static Result<std::unique_ptr<MibParser>> create(const std::filesystem::path& moduleFolder);
  ~MibParser();
  MibParser(const MibParser&) = delete;
  MibParser& operator=(const MibParser&) = delete;

  // Loads one MIB file and returns the traps its module defines, in definition order; none when that
  // module was listed by an earlier load. A module loaded only because another file imports it is not
  // listed then. The import cycles the file reaches are loaded first, each whole. Fails when the file
  // cannot be read, when its imports nest deeper than libsmi can take (the description names the
  // chain), or when it or a module it imports has a syntax error or any other error of severity 0 or
  // 1 except a last sub-identifier of zero (SMIv1's generic traps are "::= 0"); the description has
  // one "file:line: message" line per error, file names relative to the module folder.
  Result<std::vector<MibTrap>> load(const std::filesystem::path& file);
  // The same for a file whose bytes the caller holds already.
  Result<std::vector<MibTrap>> load(const std::filesystem::path& file, std::string_view bytes);

  // The name of the node with exactly this OID; empty when no loaded node has it.
  std::string nameOf(std::string_view oid) const;

 private:
  explicit MibParser(std::filesystem::path moduleFolder);
  static void errorHandler(char* path, int line, int severity, char* message, char* tag);

  // Loads the cycles that `module` reaches and that are not loaded yet.
  Result<void> loadCycles(const std::string& module, const std::filesystem::path& file, std::string_view text);
  // Loads a module of a cycle from its text as rewritten; `file` is its own file.
  Result<void> loadText(const std::string& module, const CycleModuleText& text, const std::filesystem::path& file);
  // Has libsmi load `source` (the file of `module` with `imports`, or a text of it), once the chain of
  // files it would open is known to fit; the name of the module loaded. Errors name `file`.
  // The traps of a module loaded for a listed file.
  std::vector<MibTrap> listedTraps(const std::string& module);
  Result<std::string> loadModule(const std::string& module, const std::vector<std::string>& imports,
                                 const std::filesystem::path& source, const std::filesystem::path& file);

  std::filesystem::path folder_;
  MibModuleIndex index_;
  std::vector<std::string> errors_;
  std::set<std::string, std::less<>> loaded_;     // modules libsmi holds
  std::set<std::string> listed_;                  // modules whose traps a load returned
  std::map<std::string, int, std::less<>> hosts_;  // the first module of each cycle: its own last line
};

}  // namespace kestrova
