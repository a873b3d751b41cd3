/*
 * Prepares a listed MIB file for compilation: its line ends become CR LF, its notifications are
 * rewritten as TRAP-TYPE definitions, and the integer enumerations of its textual conventions go
 * into a table the caller passes in. The final function runs the steps in order, from finding and
 * reading the file to writing the converted lines to a work copy. The conversion and its helpers
 * share one line reader, so lines taken by a helper are not seen again by the main loop. The
 * listed file itself changes only in its line ends.
 */
#include "console/mib/mib_prepare.h"

#include <QFile>
#include <QSaveFile>
#include <cerrno>
#include <fstream>

#include "platform/paths.h"
#include "platform/queuefile.h"
#include "platform/syserror.h"
#include "platform/text.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kNotificationLines = 100;

bool contains(std::string_view line, std::string_view what) { return line.find(what) != std::string_view::npos; }

// The text up to the first blank, trimmed; empty when there is no blank.
std::string wordBeforeBlank(std::string_view text) {
  const std::size_t blank = text.find(' ');
  return blank == std::string_view::npos ? std::string() : trim(text.substr(0, blank));
}

// The text from the first blank on, trimmed; empty when there is no blank.
std::string restFromBlank(std::string_view text) {
  const std::size_t blank = text.find(' ');
  return blank == std::string_view::npos ? std::string() : trim(text.substr(blank));
}

// Walks the lines of one file as the preparation reads them: a current line and the next one.
class LineReader {
 public:
  // Holds a reference, so the lines must outlive the reader and stay unchanged; the caller checks
  // atEnd before each read.
  explicit LineReader(const std::vector<std::string>& lines) : lines_(lines) {}
  bool atEnd() const { return next_ >= lines_.size(); }
  const std::string& read() { return lines_[next_++]; }

 private:
  const std::vector<std::string>& lines_;
  std::size_t next_{};
};

// A NOTIFICATION-TYPE definition, from its first line through its "::=" line, as a TRAP-TYPE.
Result<void> convertNotification(const std::string& first, LineReader& in, std::vector<std::string>& out) {
  std::vector<std::string> buffer;
  std::string line = first;
  while (!contains(line, "::=") && !in.atEnd()) {
    // Room is left for this line and the "::=" line after it.
    if (buffer.size() + 1 >= kNotificationLines)
      return Error{0, "The NOTIFICATION-TYPE definition " + trim(first) + " runs over more than 100 lines."};
    buffer.push_back(line);
    line = in.read();
  }
  buffer.push_back(line);

  const std::string& last = buffer.back();
  const std::size_t brace = last.find('{');
  // "::= { myTraps 5 }" leaves "myTraps 5 }" after the brace, from which the first word gives the
  // enterprise "myTraps" and the next one the number "5".
  const std::string value = trim(brace == std::string::npos ? std::string_view(last) : std::string_view(last).substr(brace + 1));
  const std::string enterprise = wordBeforeBlank(value);
  const std::string number = wordBeforeBlank(restFromBlank(value));

  std::string head = buffer.front();
  replaceAll(head, "NOTIFICATION-TYPE", "TRAP-TYPE");
  out.push_back(std::move(head));
  // A notification has no such clause, so this line is extra: a definition of two or more lines
  // comes out one line longer, and later lines of the work copy shift against the listed file.
  out.push_back("ENTERPRISE " + enterprise);
  for (std::size_t i = 1; i + 1 < buffer.size(); ++i) {
    std::string copy = buffer[i];
    // Only the line right after the head is changed, so the word OBJECTS in a description further
    // down stays as written.
    if (i == 1) replaceAll(copy, "OBJECTS", "VARIABLES");
    out.push_back(std::move(copy));
  }
  out.push_back("::= " + number);
  return {};
}

// A "::= TEXTUAL-CONVENTION" definition: copied unchanged; an INTEGER enumeration is recorded with the
// values that stand on the lines after its "SYNTAX INTEGER {" line.
void recordConvention(const std::string& first, LineReader& in, std::vector<std::string>& out,
                      TextualConventions& conventions) {
  TextualConvention entry;
  entry.Name = trim(std::string_view(first).substr(0, first.find("::=")));
  out.push_back(first);
  std::string line = first;
  // The lines passed over on the way are copied too, so the output keeps the whole definition
  // whether or not it is recorded.
  while (!contains(line, "SYNTAX") && !in.atEnd()) {
    line = in.read();
    out.push_back(line);
  }
  // Other syntaxes, such as OCTET STRING, are copied up to here and get no entry; the main loop
  // goes on with the next line.
  if (!contains(line, "SYNTAX INTEGER {")) return;
  while (!contains(line, "}") && !in.atEnd()) {
    line = in.read();
    if (!contains(line, "--")) {
      // Trimmed pieces are joined without a separator: the lines "up(1)," and "down(2) }" give
      // "up(1),down(2)".
      const std::size_t close = line.find('}');
      entry.Enumeration += trim(close == std::string::npos ? std::string_view(line) : std::string_view(line).substr(0, close));
    }
    out.push_back(line);
  }
  conventions.add(std::move(entry));
}

}  // namespace

Result<std::string> readFileBytes(const fs::path& path) {
  bool exists = false;
  std::string bytes = TRY(readWhole(path.string(), exists));
  // readWhole reports a missing file through its flag and not as an error; without this check it
  // would pass for a file that was read.
  if (!exists) return sysError("open " + path.string(), ENOENT);
  return bytes;
}

namespace {

// Writes bytes through a temporary file beside the target that is flushed and renamed over it; the
// permissions of a file replaced are kept.
Result<void> replaceFile(const fs::path& path, std::string_view bytes) {
  QSaveFile file(QFile::decodeName(path.c_str()));
  // The target is replaced only by the commit, so a failed open or write leaves its old content in
  // place.
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes.data(), static_cast<qint64>(bytes.size())) < 0 || !file.commit())
    return Error{static_cast<long>(file.error()), path.string() + ": " + file.errorString().toStdString()};
  return {};
}

// The last line gets a line end as well, so a file that lacked one gains it; no lines give an
// empty text.
std::string joinCrLf(const std::vector<std::string>& lines) {
  std::size_t size = 0;
  for (const std::string& line : lines) size += line.size() + 2;
  std::string out;
  out.reserve(size);
  for (const std::string& line : lines) {
    out += line;
    out += "\r\n";
  }
  return out;
}

}  // namespace

// The first match wins: of two conventions with the same name, the one added earlier is found.
// Null means there is none.
const TextualConvention* TextualConventions::find(std::string_view name) const {
  for (const TextualConvention& e : entries_)
    if (e.Name == name) return &e;
  return nullptr;
}

// A full table is no error: further entries are counted as dropped and the compilation goes on
// without them.
void TextualConventions::add(TextualConvention entry) {
  if (entries_.size() < static_cast<std::size_t>(kEntries))
    entries_.push_back(std::move(entry));
  else
    ++dropped_;
}

// CR LF, a lone CR and a lone LF each end a line, even mixed in one file: "a\r\nb\rc\n" gives a, b
// and c. A line end at the very end adds no empty line, while two in a row inside the text do give
// one.
std::vector<std::string> splitMibLines(std::string_view bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = start;
    while (end < bytes.size() && bytes[end] != '\r' && bytes[end] != '\n') ++end;
    lines.emplace_back(bytes.substr(start, end - start));
    if (end == bytes.size()) break;
    // CR LF must be skipped as a pair, or each such line would be followed by an empty one.
    start = end + (bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n' ? 2 : 1);
  }
  return lines;
}

// Applying this twice changes nothing more, since the joined text splits into the same lines
// again.
std::string withCrLfLineEnds(std::string_view bytes) { return joinCrLf(splitMibLines(bytes)); }

Result<PreparedMib> prepareMibLines(const std::vector<std::string>& lines, TextualConventions& conventions) {
  PreparedMib prepared;
  std::vector<std::string>& out = prepared.lines;
  LineReader in(lines);
  bool imports = false;
  while (!in.atEnd()) {
    const std::string& line = in.read();
    if (contains(line, "IMPORTS")) {
      out.push_back(line);
      // Inside the clause NOTIFICATION-TYPE is only an imported symbol and must not start a
      // conversion. A clause that closes on its first line never sets the flag.
      imports = !contains(line, ";");
    } else if (imports && contains(line, ";")) {
      out.push_back(line);
      imports = false;
    } else if (!imports && contains(line, "NOTIFICATION-TYPE")) {
      TRY(convertNotification(line, in, out));
      prepared.Converted = true;
    } else if (contains(line, "::= TEXTUAL-CONVENTION")) {
      recordConvention(line, in, out, conventions);
    } else {
      out.push_back(line);
    }
  }
  return prepared;
}

Result<void> writeScratchFile(const fs::path& path, std::string_view bytes) {
  // A new file rather than one cut to nothing: ext4 starts writing back a file cut to nothing and
  // written again when it is closed.
  std::error_code ignored;
  fs::remove(path, ignored);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return sysError("open " + path.string());
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closed before the check because buffered bytes may reach the file only now, and a full disk
  // would show up here.
  out.close();
  if (!out) return sysError("write " + path.string());
  return {};
}

Result<void> writeCrLfFile(const fs::path& path, const std::vector<std::string>& lines, Flush flush) {
  if (flush == Flush::ToDisk) return replaceFile(path, joinCrLf(lines));
  fs::path fresh = path;
  fresh += ".new";
  // Written beside the target and renamed over it, so a reader finds the old file or the complete
  // new one; unlike the other branch, nothing forces the bytes to disk.
  TRY(writeScratchFile(fresh, joinCrLf(lines)));
  std::error_code ec;
  fs::rename(fresh, path, ec);
  if (ec) {
    // Kept aside because the removal below overwrites ec, and the error reported has to be that of
    // the rename.
    const int error = ec.value();
    fs::remove(fresh, ec);
    return sysError("rename " + fresh.string(), error);
  }
  return {};
}

Result<fs::path> listedMibFile(const fs::path& mibFolder, std::string_view FileName) {
  const std::string name(FileName);
  if (!isBareFileName(name)) return Error{0, name + " is not the name of a file in the mibfiles folder."};
  const std::optional<std::string> found = findFileNoCase(mibFolder.string(), name);
  std::error_code ec;
  // symlink_status does not follow links, so a symbolic link is refused even when it points to a
  // regular file.
  if (!found || !fs::is_regular_file(fs::symlink_status(*found, ec)))
    return Error{ENOENT, name + " is not a file in the mibfiles folder."};
  return fs::path(*found);
}

Result<PreparedFile> Compile_Prepare(const fs::path& mibFolder, std::string_view FileName,
                                     TextualConventions& conventions) {
  PreparedFile file;
  file.path = TRY(listedMibFile(mibFolder, FileName));
  const std::string bytes = TRY(readFileBytes(file.path));
  file.fileLines = splitMibLines(bytes);
  file.text = joinCrLf(file.fileLines);
  // A file that already has CR LF throughout is not written, so preparing it again leaves it
  // untouched.
  if (file.text != bytes) TRY(replaceFile(file.path, file.text));
  file.prepared = TRY(prepareMibLines(file.fileLines, conventions));
  // The work copy has one fixed name in the folder, so preparing the next file overwrites it; it
  // must be used before then.
  TRY(writeScratchFile(mibFolder / std::string(kWorkCopyFileName), joinCrLf(file.prepared.lines)));
  return file;
}

}  // namespace kestrova
