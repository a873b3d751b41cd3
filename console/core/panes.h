// The 39 pane forms of the console as data, one descriptor each: name, header title, lower pane, help
// id, the folder caption that counts as the same folder, whether Undo reaches it and whether its commit
// makes the server reload, its place in the navigation bar and the example tool tips of its fields; in
// the order the console loads and unloads them. The pane's factory is
// registered with its form (console/shell/pane_form.h) and the pane commits itself.
#pragma once

#include <QString>
#include <span>
#include <string_view>

#include "console/core/qtext.h"

namespace kestrova {

// The editors and viewers that fill the panes, as the stubs name them until they exist.
enum class PaneSource {
  ReceiverEditors,
  SupportGroupEditors,
  DutyJournal,
  EventSourceEditors,
  MibCompiler,
  SettingsEditors,
  LogViewers,
  WebSettings,
};

// What the console does with a pane beyond showing it: Undo reaches its editor; its commit makes the
// server reload; its header keeps its own width when the main window widens.
enum PaneTrait : unsigned { NoTrait = 0, Undoable = 1, ReloadNotice = 2, FixedHeader = 4 };

// An example tool tip of an input field of a pane: its text, or "ex. " and the example.
struct FieldTip {
  std::string_view field, text, example;
};

struct PaneDef {
  std::string_view name;       // form name ("frmRecvPhoneDA")
  std::string_view title;      // header text, two leading blanks; empty for a lower pane
  std::string_view lower;      // the lower pane shown under this one; empty when none
  int helpId{};                // help context id of the pane; 0 for a lower pane
  std::string_view folder;     // caption of the folder that leads to it; empty for a lower pane
  PaneSource source{};
  unsigned traits{NoTrait};    // PaneTrait flags
  std::string_view folderKey;  // its place in the navigation bar: the folder's key and the tab's caption
  std::string_view tab;        // (empty for a folder without tabs); both empty for a lower pane
  std::span<const FieldTip> tips{};  // the example tool tips of its input fields
  std::string_view addWindow;  // the name prompt's window and frame captions of its Add; empty for
  std::string_view addFrame;   // a pane that adds receivers ("Add Receiver", "Receiver")

  bool undoable() const { return (traits & Undoable) != 0; }
  bool reloadNotice() const { return (traits & ReloadNotice) != 0; }
  bool fixedHeader() const { return (traits & FixedHeader) != 0; }

  bool isLower() const { return title.empty(); }
  QString qName() const { return toQString(name); }
  QString qTitle() const { return toQString(title); }
};

// Every pane form, in load order (upper panes each followed by their lower pane where they have one).
std::span<const PaneDef> paneForms();
// The pane named exactly `name`, or nullptr.
const PaneDef* findPane(QStringView name);
// The pane named `name` in any letter case, or nullptr.
const PaneDef* findPaneNoCase(QStringView name);

// What a stub pane says about the editor that takes its place: "the receiver editors".
QString paneSourceText(PaneSource source);

}  // namespace kestrova
