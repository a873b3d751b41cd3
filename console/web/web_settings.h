// The web publishing settings without widgets: the fields of the layout and FTP panes, the rules of
// their boxes, the layout as the page writers take it from the boxes' texts, and the sample pages
// written with the server's page writers.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "console/core/field_table.h"
#include "shared/web_pages.h"

namespace kestrova {

class Db;

// A whole decimal number (digits, a sign before them allowed) from `lo` to `hi`; nothing for any other
// text (empty, "#", "$", ".", "1.5", out of the range).
std::optional<int> wholeNumber(const QString& text, int lo, int hi);

// ---- The layout pane ----

// The 20 fields of LogFiles_WebLayout in the order of the pane's snapshot: the six entry counts, font
// name, font size, time width, time format, then width and max chars of ID, source, receiver, message
// and status.
std::span<const FieldDef> webLayoutFields();
// The layout box that is never typed into.
extern const TextBoxRef kLockedLayoutBox;

// A layout number as a box or list shows it: a whole decimal number of 16 bits; nothing otherwise
// (an empty text, "#", "$", ".", "1.5").
std::optional<std::int16_t> layoutNumber(const QString& text);
// The message of a layout box left empty or not holding a whole number; its last loaded value comes
// back.
inline constexpr const char* kLayoutNumberText = "Type a whole number.";

// The layout from the texts of its 20 columns (through `text`, by column name); the first column whose
// text is no number when there is one.
struct LayoutRead {
  WebLayout layout;
  QString badColumn;
};
LayoutRead layoutFromTexts(const std::function<QString(std::string_view column)>& text);

// The value the "&Default" button writes into a field: the column's value in a new database.
QString layoutDefault(std::string_view column);

// The six writers of a publication, in order, into <appPath>/Web (made when missing) over `db`: the
// event, alarm and action parts of default.htm with the "First Page" counts, then event.htm,
// alarm.htm and action.htm with the "Log Page" counts. A writer that fails leaves the next one to
// run; the names of those that failed ("WebEventLog", "WebAlarmLog", "WebActionLog") come back in
// order.
QStringList writeSamplePages(Db& db, const QString& appPath, const WebLayout& layout);
// The address the browser opens: the file URL of <appPath>/Web/default.htm.
QString samplePageAddress(const QString& appPath);

// ---- The FTP pane ----

// The 12 fields of the pane over LogFiles_WebServer; the 11 stored ones in the snapshot's order:
// TransferLogFiles, server, port, user name, Anonymous, password, remote directory, transfer mode,
// time-out, retries, PassiveTransfer; "Hide Password" is not stored.
std::span<const FieldDef> webServerFields();
// The control that switches the pane on, and the fields it does not switch alone.
extern const CheckBoxRef kTransferBox, kAnonymousBox, kHidePasswordBox;
extern const TextBoxRef kUserNameBox, kPasswordBox;
// The rest of what the FTP test takes from the pane.
extern const TextBoxRef kFtpServerBox, kFtpPortBox, kRemoteDirBox;
extern const ListBoxRef kTransferModeBox, kTimeOutBox, kRetriesBox;
extern const CheckBoxRef kPassiveTransferBox;

// Leaving the port box: "21" for an empty text or one that is not a whole number from 1 to 32000.
std::optional<QString> checkedFtpPort(const QString& text);
// Leaving the server box: an empty text becomes "192.168.10.1" (then checked as an address).
std::optional<QString> checkedFtpServer(const QString& text);
inline constexpr const char* kDefaultFtpServer = "192.168.10.1";
// The user name of an anonymous login and the password it gets when the box is empty (the column's
// value in a new database, an e-mail address as anonymous FTP asks).
inline constexpr const char* kAnonymousUser = "anonymous";
QString defaultAnonymousPassword();

}  // namespace kestrova
