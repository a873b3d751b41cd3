// The pane forms of the console as typed descriptors, and the folders of the navigation bar that lead
// to them. Each editor's folder exports the descriptors of its panes (its form name, header title,
// lower pane, help id, folder and tab, what the console does with it beyond showing it, the example tool
// tips of its fields and the factory that builds it); the program and the tests hand the whole list
// (console/all_panes.h) to the main window. Code names a pane by its descriptor, so a misspelt pane
// does not build; the form name is kept for what the console writes or shows.
#pragma once

#include <QString>
#include <span>
#include <string_view>

#include "console/core/qtext.h"

class QWidget;

namespace kestrova {

class Console;
class PaneForm;
struct PaneDef;

// ---- The groups and folders of the navigation bar ----

// A group: its caption on the bar's button.
struct GroupDef {
  std::string_view caption{};
};

inline constexpr GroupDef kReceiversGroup{"Receivers"};
inline constexpr GroupDef kSupportGroupsGroup{"Support Groups"};
inline constexpr GroupDef kEventSourcesGroup{"Event Sources"};
inline constexpr GroupDef kSettingsGroup{"Settings"};
inline constexpr GroupDef kLogFilesGroup{"Log Files"};

// A folder: the group that shows it, its key (unique in the bar), its caption and large icon, and
// whether its row of tabs carries the small pictures.
struct FolderDef {
  const GroupDef* group{};
  std::string_view key{}, caption{};
  int icon{};
  bool tabPictures{};
};

inline constexpr FolderDef Receivers_Phone{
    .group = &kReceiversGroup, .key = "Receivers_Phone", .caption = "Phone", .icon = 0};
inline constexpr FolderDef Receivers_Pager{
    .group = &kReceiversGroup, .key = "Receivers_Pager", .caption = "Pager", .icon = 1};
inline constexpr FolderDef Receivers_Mail{
    .group = &kReceiversGroup, .key = "Receivers_Mail", .caption = "Mail", .icon = 2};
inline constexpr FolderDef Receivers_Popup{
    .group = &kReceiversGroup, .key = "Receivers_Popup", .caption = "Popup", .icon = 3};
inline constexpr FolderDef Support_Groups_Permanent{
    .group = &kSupportGroupsGroup, .key = "Support_Groups_Permanent", .caption = "Group", .icon = 4};
inline constexpr FolderDef Support_Groups_Jour{
    .group = &kSupportGroupsGroup, .key = "Support_Groups_Jour", .caption = "Duty List", .icon = 5};
inline constexpr FolderDef Event_CheckInterval{
    .group = &kEventSourcesGroup, .key = "Event_CheckInterval", .caption = "Check Interval", .icon = 9};
inline constexpr FolderDef Event_LogFile{
    .group = &kEventSourcesGroup, .key = "Event_LogFile", .caption = "Log File", .icon = 15};
inline constexpr FolderDef Event_SNMP{
    .group = &kEventSourcesGroup, .key = "Event_SNMP", .caption = "SNMP Trap", .icon = 6, .tabPictures = true};
inline constexpr FolderDef Event_CommPort{
    .group = &kEventSourcesGroup, .key = "Event_CommPort", .caption = "Comm Port", .icon = 7, .tabPictures = true};
inline constexpr FolderDef Event_SysLog{
    .group = &kEventSourcesGroup, .key = "Event_SysLog", .caption = "Syslog Message", .icon = 8, .tabPictures = true};
inline constexpr FolderDef Event_SMTP{
    .group = &kEventSourcesGroup, .key = "Event_SMTP", .caption = "SMTP Server", .icon = 19, .tabPictures = true};
inline constexpr FolderDef Event_SMS{
    .group = &kEventSourcesGroup, .key = "Event_SMS", .caption = "SMS Server", .icon = 20, .tabPictures = true};
inline constexpr FolderDef Event_SNMPc{
    .group = &kEventSourcesGroup, .key = "Event_SNMPc", .caption = "SNMPc", .icon = 22};
inline constexpr FolderDef Settings_Tele_Operator{
    .group = &kSettingsGroup, .key = "Settings_Tele_Operator", .caption = "Tele Operator", .icon = 10};
inline constexpr FolderDef Settings_Mail_Server{
    .group = &kSettingsGroup, .key = "Settings_Mail_Server", .caption = "Mail Server", .icon = 11};
inline constexpr FolderDef Settings_Modem{
    .group = &kSettingsGroup, .key = "Settings_Modem", .caption = "Modem", .icon = 12};
inline constexpr FolderDef Settings_SNMP_Agent{
    .group = &kSettingsGroup, .key = "Settings_SNMP_Agent", .caption = "SNMP Agent", .icon = 13, .tabPictures = true};
inline constexpr FolderDef Settings_General{
    .group = &kSettingsGroup, .key = "Settings_General", .caption = "General", .icon = 14};
inline constexpr FolderDef LogFiles_Event{
    .group = &kLogFilesGroup, .key = "LogFiles_Event", .caption = "Event", .icon = 15};
inline constexpr FolderDef LogFiles_Alarm{
    .group = &kLogFilesGroup, .key = "LogFiles_Alarm", .caption = "Alarm", .icon = 16};
inline constexpr FolderDef LogFiles_Action{
    .group = &kLogFilesGroup, .key = "LogFiles_Action", .caption = "Action", .icon = 17};
inline constexpr FolderDef LogFiles_WebLayout{
    .group = &kLogFilesGroup, .key = "LogFiles_WebLayout", .caption = "Web", .icon = 21};

// Every folder in the order the bar shows them.
std::span<const FolderDef* const> navFolders();

// ---- The panes ----

// What the console does with a pane beyond showing it: Undo reaches its editor; its commit makes the
// server reload; the mouse wheel scrolls its log grid.
enum PaneTrait : unsigned { NoTrait = 0, Undoable = 1, ReloadNotice = 2, WheelScroll = 4 };

// An example tool tip of an input field of a pane: its text, or "ex. " and the example.
struct FieldTip {
  std::string_view field, text, example;
};

// Builds the pane form of a descriptor (and nothing else: the main window builds its lower pane).
using PaneFactory = PaneForm* (*)(Console& c, const PaneDef& def, QWidget* parent);

struct PaneDef {
  std::string_view name{};           // form name ("frmRecvPhoneDA")
  std::string_view title{};          // header text, two leading blanks; empty for a lower pane
  PaneFactory make{};                // builds the form
  const FolderDef* folder{};         // the folder that leads to it; nullptr for a lower pane
  std::string_view tab{};            // its tab's caption; empty in a folder without tabs
  int picture{};                     // its tab's picture in the small image list
  int helpId{};                      // help context id; 0 for a lower pane
  const PaneDef* lower{};            // the lower pane shown under this one; nullptr when none
  unsigned traits{NoTrait};          // PaneTrait flags
  std::span<const FieldTip> tips{};  // the example tool tips of its input fields
  std::string_view addWindow{};      // the name prompt's window and frame captions of its Add; empty for
  std::string_view addFrame{};       // a pane that adds receivers ("Add Receiver", "Receiver")

  bool undoable() const { return (traits & Undoable) != 0; }
  bool reloadNotice() const { return (traits & ReloadNotice) != 0; }
  bool wheelScroll() const { return (traits & WheelScroll) != 0; }

  bool isLower() const { return folder == nullptr; }
  QString qName() const { return toQString(name); }
  QString qTitle() const { return toQString(title); }
};

// The panes the console is built with, in the order the bar shows them within each folder (an upper
// pane before its lower pane).
using PaneList = std::span<const PaneDef* const>;

// The form name of a pane, or "" for none.
inline QString paneName(const PaneDef* def) { return def != nullptr ? def->qName() : QString(); }

}  // namespace kestrova
