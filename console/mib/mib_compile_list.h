// The compile list names.txt of the mibfiles folder, without widgets: its lines, the MIB files the
// folder offers, the four edits of the MIB compile list pane with their STANDARD.MIB rules, and the
// file an Edit may hand to the desktop's opener. File names compare without regard to letter case.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "platform/result.h"

namespace kestrova {

inline constexpr const char* kNamesTmpFileName = "names.tmp";
inline constexpr const char* kStandardMib = "STANDARD.MIB";
inline constexpr const char* kStandardNotRemovedText = "The standard.mib can not be removed.";
inline constexpr const char* kStandardFirstText = "The standard.mib shall be compiled first.";
// Edit of a line that is no bare file name of the folder, or with nothing selected.
inline constexpr const char* kNothingToEditText = "Select a MIB file to edit.";
inline constexpr const char* kNotAFileNameText = "\"%1\" is not the name of a file in the folder mibfiles.";
// A name that the opener could take for an option.
inline constexpr const char* kDashNameText = "\"%1\" is not opened: a name beginning with \"-\" is not opened.";

enum class CompileListEdit { Add, Remove, Up, Down };

// The lines of names.txt in file order, empty lines included; none when the file does not exist.
Result<QStringList> readCompileList(const QString& mibFolder);
// The files of the folder whose names end in ".mib" in any letter case, sorted by name.
QStringList mibFilesOf(const QString& mibFolder);

// What an edit did: written (and the entry to select afterwards, empty for none), nothing (a file
// already listed), or refused with the message to show.
struct CompileListOutcome {
  enum class Kind { Written, Unchanged, Refused } kind{Kind::Unchanged};
  QString select;
  QString refusal;
};

// One edit of the list. `selected` is the compile-list entry selected (empty for none) and `above`
// the entry shown directly above it (for Up); `chosen` the MIB file chosen in the folder list (Add).
// The new list goes to names.tmp, which is then renamed over names.txt; a refusal or an unchanged
// list writes nothing.
Result<CompileListOutcome> EditCompileList(const QString& mibFolder, CompileListEdit edit, const QString& selected,
                                           const QString& above, const QString& chosen);

// The path that Edit opens for an entry: <mibFolder>/<name> for a bare file name only (no "/", not
// "." or "..", not starting with "-"); nothing for anything else.
std::optional<QString> mibFileToOpen(const QString& mibFolder, const QString& name);
// Why Edit does not open a name that mibFileToOpen refuses.
QString notOpenedText(const QString& name);

}  // namespace kestrova
