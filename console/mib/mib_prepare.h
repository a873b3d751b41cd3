// Preparation of a MIB file before the compilation run loads it: the file itself gets CR LF line ends,
// its notifications are rewritten in the TRAP-TYPE form into workcopy.tmp, and the INTEGER textual
// conventions it defines are recorded with their named values.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace kestrova {

// One INTEGER textual convention: its name and its named values joined without separator
// ("up(1),down(2)").
struct TextualConvention {
  std::string Name;
  std::string Enumeration;
};

// The INTEGER textual conventions of one compilation run, in the order met (at most 100). Conventions
// met once the list is full are counted, not recorded; the first 100 stay as they are.
class TextualConventions {
 public:
  static constexpr int kEntries = 100;

  void clear() {
    entries_.clear();
    dropped_ = 0;
  }
  int TextualConventionCount() const { return static_cast<int>(entries_.size()); }
  const std::vector<TextualConvention>& entries() const { return entries_; }
  std::uint64_t dropped() const { return dropped_; }
  // The first entry whose name is `name` exactly, or nullptr.
  const TextualConvention* find(std::string_view name) const;
  void add(TextualConvention entry);

 private:
  std::vector<TextualConvention> entries_;
  std::uint64_t dropped_{};
};

// What the preparation makes of one file.
struct PreparedMib {
  std::vector<std::string> lines;  // the prepared text, line ends removed
  bool Converted{};                // at least one notification was rewritten
};

// ---- The rules on bytes and lines ----

// The lines of 8-bit text: a line ends at CR LF, CR or LF; a last line without end counts when not empty.
std::vector<std::string> splitMibLines(std::string_view bytes);
// The text with every line ended by CR LF (a file that has them already comes back unchanged).
std::string withCrLfLineEnds(std::string_view bytes);
// The prepared lines of a MIB text; conventions found are added to `conventions`. Fails on a
// notification of more than 100 lines from its NOTIFICATION-TYPE line through its "::=" line.
Result<PreparedMib> prepareMibLines(const std::vector<std::string>& lines, TextualConventions& conventions);

// ---- The files ----

inline constexpr std::string_view kWorkCopyFileName = "workcopy.tmp";
inline constexpr std::string_view kPrepareErrorText = "Error in Module: Compile_Prepare.";

// The file a line of names.txt names: the bare name of a regular file in `mibFolder` (any letter case).
// The error says why a line names none.
Result<std::filesystem::path> listedMibFile(const std::filesystem::path& mibFolder, std::string_view FileName);

// Compile_Prepare: `FileName` must name a file as listedMibFile finds it.
// The file is read once and rewritten with CR LF line ends (through a copy renamed over it) only when
// that changes it; the prepared text is written to workcopy.tmp in place, and conventions added. Returns the full path of the file
// and the prepared text. A failure leaves the MIB file as it was.
struct PreparedFile {
  std::filesystem::path path;  // the MIB file as rewritten
  std::string text;                    // its bytes after the rewrite
  std::vector<std::string> fileLines;  // its lines
  PreparedMib prepared;
};
Result<PreparedFile> Compile_Prepare(const std::filesystem::path& mibFolder, std::string_view FileName,
                                     TextualConventions& conventions);

// The bytes of a file.
Result<std::string> readFileBytes(const std::filesystem::path& path);

// How a file is replaced: through a copy beside it that is flushed to the disk and renamed over it (a
// file the operator keeps), or renamed without waiting for the disk (a file that describes one run).
enum class Flush { ToDisk, NotWaited };

// Writes `lines` to `path`, each ended by CR LF, through a temporary file renamed over it.
Result<void> writeCrLfFile(const std::filesystem::path& path, const std::vector<std::string>& lines, Flush flush);

// Writes a scratch file of one run (removed when the run ends) in place: no copy, no flush, as
// nothing is lost when it is cut short.
Result<void> writeScratchFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace kestrova
