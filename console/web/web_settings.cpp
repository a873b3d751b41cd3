/*
 * Holds the field tables of the two web panes, the rules that check or replace their texts, and
 * the writing of the sample pages. The panes build their forms from the tables and reach single
 * controls through the typed references below them. Layout texts pass through layoutNumber into a
 * WebLayout, which writeSamplePages hands to the page writers part by part. Defaults are looked up
 * in the database schema, so the Default button and the anonymous password have no second copy of
 * them here.
 */
#include "console/web/web_settings.h"

#include <QDir>
#include <QUrl>
#include <filesystem>

#include "console/core/ip_address.h"
#include "console/core/qtext.h"
#include "console/core/text_rules.h"
#include "db/schema.h"
#include "platform/folder_files.h"
#include "shared/web_page_files.h"

namespace kestrova {
namespace {

using K = FieldKind;

// ---- The layout pane's fields ----

constexpr int kNumberWidth = 615;  // twips: three digits

// Three characters at most keep anything typed between -99 and 999, well inside the 16 bits that
// layoutNumber allows.
constexpr FieldDef number(std::string_view control, std::string_view column) {
  return {.control = control, .kind = K::Text, .column = column, .width = kNumberWidth, .maxLength = 3, .keys = FilterNumericKey};
}

// The chosen text is more than a caption: layoutFromTexts copies it unchanged into
// WebLayout::TimeFormat for the page writers.
constexpr std::string_view kTimeFormats[] = {"DDD HH:MM", "DD HH:MM", "HH:MM", "HH:MM:SS"};
constexpr std::string_view kFontNames[] = {"Arial", "Verdana"};
constexpr std::string_view kFontSizes[] = {"1", "2", "3"};

// WebLayoutPane::layOut finds these controls by names it partly assembles, such as "txt" + "Alarm"
// + "EntriesLog", so a control renamed here must be renamed there too. The order of this table is
// not the order on screen; the pane sets its own reading order.
constexpr FieldDef kLayoutFields[] = {
    number("txtEventEntriesFirst", "EventEntriesFirst"),
    number("txtAlarmEntriesFirst", "AlarmEntriesFirst"),
    number("txtActionEntriesFirst", "ActionEntriesFirst"),
    number("txtEventEntriesLog", "EventEntriesLog"),
    number("txtAlarmEntriesLog", "AlarmEntriesLog"),
    number("txtActionEntriesLog", "ActionEntriesLog"),
    {.control = "cboFontName", .kind = K::List, .column = "FontName", .caption = "Font:", .labelBeside = true,
     .width = 1335, .items = kFontNames},
    {.control = "cboFontSize", .kind = K::List, .column = "FontSize", .caption = "Size:", .labelBeside = true,
     .width = 615, .items = kFontSizes},
    number("txtTimeWidth", "TimeWidth"),
    {.control = "cboTimeFormat", .kind = K::List, .column = "TimeFormat", .width = 1695, .items = kTimeFormats},
    number("txtIdWidth", "IdWidth"),
    number("txtIdMaxChar", "IdMaxChar"),
    number("txtSourceWidth", "SourceWidth"),
    number("txtSourceMaxChar", "SourceMaxChar"),
    number("txtReceiverWidth", "ReceiverWidth"),
    number("txtReceiverMaxChar", "ReceiverMaxChar"),
    number("txtMessageWidth", "MessageWidth"),
    number("txtMessageMaxChar", "MessageMaxChar"),
    number("txtStatusWidth", "StatusWidth"),
    number("txtStatusMaxChar", "StatusMaxChar"),
};

// ---- The FTP pane's fields ----

constexpr int kTextWidth = 3015;  // twips
constexpr std::string_view kTransferModes[] = {"ASCII", "Binary"};
constexpr std::string_view kTimeOuts[] = {"10", "20", "30"};
constexpr std::string_view kRetries[] = {"1", "2", "3"};

// Returns only a message to show and no replacement text, unlike checkedFtpServer, which sits on
// the same field and supplies a value for an empty box.
std::optional<QString> ftpServerWarning(const QString& text) {
  bool invalid = false;
  ValidateIpAddress(text, invalid);
  if (invalid) return QString::fromLatin1(kInvalidIpAddressText);
  return std::nullopt;
}

// Serves both as the switch's own name and as enabledBy of the fields that depend on it, so the
// two cannot drift apart.
constexpr std::string_view kTransfer = "chkTransferLogFiles";

// Besides the switch itself, only the user name lacks enabledBy. The Hide Password box has no
// column: it affects the display and is not stored with the row.
constexpr FieldDef kServerFields[] = {
    {.control = kTransfer, .kind = K::Check, .column = "TransferLogFiles", .caption = "Copy Log Files To"},
    {.control = "txtFtpServer", .kind = K::Text, .column = "FtpServer", .caption = "FTP Server:", .labelBeside = true,
     .width = kTextWidth, .maxLength = 50, .fix = checkedFtpServer, .warn = ftpServerWarning, .enabledBy = kTransfer},
    {.control = "txtFtpPort", .kind = K::Text, .column = "FtpPort", .caption = "Port:", .labelBeside = true,
     .width = 735, .maxLength = 5, .keys = FilterNumericKey, .fix = checkedFtpPort, .enabledBy = kTransfer},
    // Enabled by the pane: also only while Anonymous is not checked.
    {.control = "txtUserName", .kind = K::Text, .column = "UserName", .caption = "User Name:", .labelBeside = true,
     .width = kTextWidth, .maxLength = 50},
    {.control = "chkAnonymous", .kind = K::Check, .column = "Anonymous", .caption = "Anonymous", .enabledBy = kTransfer},
    {.control = "txtPassword2", .kind = K::Password, .column = "Password2", .caption = "Password:", .labelBeside = true,
     .width = kTextWidth, .maxLength = 50, .enabledBy = kTransfer},
    {.control = "txtRemoteDir", .kind = K::Text, .column = "RemoteDir", .caption = "Remote Dir:", .labelBeside = true,
     .width = kTextWidth, .maxLength = 50, .enabledBy = kTransfer},
    {.control = "cboTransferMode", .kind = K::List, .column = "TransferMode", .caption = "Transfer Mode:",
     .labelBeside = true, .width = 1095, .enabledBy = kTransfer, .items = kTransferModes},
    {.control = "cboTimeOut", .kind = K::List, .column = "TimeOut", .caption = "Time Out (sec):", .labelBeside = true,
     .width = 735, .enabledBy = kTransfer, .items = kTimeOuts},
    {.control = "cboRetries", .kind = K::List, .column = "Retries", .caption = "Connect Retries:", .labelBeside = true,
     .width = 735, .enabledBy = kTransfer, .items = kRetries},
    {.control = "chkPassiveTransfer", .kind = K::Check, .column = "PassiveTransfer", .caption = "Passive Transfer",
     .enabledBy = kTransfer},
    {.control = "chkHidePassword", .kind = K::Check, .caption = "Hide Password", .enabledBy = kTransfer},
};

}  // namespace

// These are constant expressions, so the tables are searched at compile time. The kind of
// reference decides what the panes get back: a line edit for a text box, a check box for a check
// field. They stand outside the unnamed namespace because web_panes.cpp uses them.
constexpr TextBoxRef kLockedLayoutBox = textBoxIn(kLayoutFields, "txtIdMaxChar");
constexpr CheckBoxRef kTransferBox = checkBoxIn(kServerFields, kTransfer);
constexpr CheckBoxRef kAnonymousBox = checkBoxIn(kServerFields, "chkAnonymous");
constexpr CheckBoxRef kHidePasswordBox = checkBoxIn(kServerFields, "chkHidePassword");
constexpr TextBoxRef kUserNameBox = textBoxIn(kServerFields, "txtUserName");
constexpr TextBoxRef kPasswordBox = textBoxIn(kServerFields, "txtPassword2");
constexpr TextBoxRef kFtpServerBox = textBoxIn(kServerFields, "txtFtpServer");
constexpr TextBoxRef kFtpPortBox = textBoxIn(kServerFields, "txtFtpPort");
constexpr TextBoxRef kRemoteDirBox = textBoxIn(kServerFields, "txtRemoteDir");
constexpr ListBoxRef kTransferModeBox = listBoxIn(kServerFields, "cboTransferMode");
constexpr ListBoxRef kTimeOutBox = listBoxIn(kServerFields, "cboTimeOut");
constexpr ListBoxRef kRetriesBox = listBoxIn(kServerFields, "cboRetries");
constexpr CheckBoxRef kPassiveTransferBox = checkBoxIn(kServerFields, "chkPassiveTransfer");

namespace {

// Gives the schema's default as text, a number in decimal digits. An unknown table, an unknown
// column and a default of another kind all give an empty string, so callers cannot tell these
// cases apart.
QString columnDefault(std::string_view table, std::string_view column) {
  const TableDef* t = findTable(table);
  const ColumnDef* c = t != nullptr ? t->column(column) : nullptr;
  if (c == nullptr) return {};
  switch (c->value.kind) {
    case Literal::Kind::Text: return toQString(c->value.text);
    case Literal::Kind::Number: return QString::number(c->value.number);
    default: return {};
  }
}

}  // namespace

// Accepts one optional sign followed by ASCII digits, with both limits included. "+5" gives 5,
// while "", "-", " 5" and "1.5" give nothing. Callers must test the optional and not the number,
// since 0 can be a valid result.
std::optional<int> wholeNumber(const QString& text, int lo, int hi) {
  if (text.isEmpty()) return std::nullopt;
  const qsizetype start = text.front() == u'-' || text.front() == u'+' ? 1 : 0;
  if (start == text.size()) return std::nullopt;
  // toInt alone would be too lenient, as it ignores spaces around the number; this loop lets
  // digits only through.
  for (qsizetype i = start; i < text.size(); ++i)
    if (text[i] < u'0' || text[i] > u'9') return std::nullopt;
  bool ok = false;
  const int v = text.toInt(&ok);
  // ok is false when the digits do not fit an int, as with "99999999999", which passes the loop
  // above.
  if (!ok || v < lo || v > hi) return std::nullopt;
  return v;
}

// Both spans refer to constexpr arrays with static lifetime, so callers may keep them.
std::span<const FieldDef> webLayoutFields() { return kLayoutFields; }
std::span<const FieldDef> webServerFields() { return kServerFields; }

// The limits are those of a 16-bit integer, so the cast cannot change the value: "32767" is taken,
// "32768" is refused. Negative numbers are accepted.
std::optional<std::int16_t> layoutNumber(const QString& text) {
  const std::optional<int> v = wholeNumber(text, -32768, 32767);
  if (!v) return std::nullopt;
  return static_cast<std::int16_t>(*v);
}

// Stops at the first column whose text is no number and names it in badColumn. The layout is then
// only partly filled, so callers have to look at badColumn before using it. The font name and the
// time format are taken as they are, without a check.
LayoutRead layoutFromTexts(const std::function<QString(std::string_view column)>& text) {
  LayoutRead r;
  for (const WebLayoutNumber& n : webLayoutNumbers()) {
    const std::optional<std::int16_t> v = layoutNumber(text(n.column));
    if (!v) {
      r.badColumn = toQString(n.column);
      return r;
    }
    // The table pairs each column name with a pointer to the member it fills, so this one line
    // serves all the numbers.
    r.layout.*n.member = *v;
  }
  r.layout.FontName = toStdString(text("FontName"));
  r.layout.TimeFormat = toStdString(text("TimeFormat"));
  return r;
}

QString layoutDefault(std::string_view column) { return columnDefault("LogFiles_WebLayout", column); }

QStringList writeSamplePages(Db& db, const QString& appPath, const WebLayout& l) {
  // The program folder's owner's, as the pages in it, which the server writes again; taken only as a
  // folder, never through a link. A folder that cannot be taken fails every writer.
  const Result<HeldFolder> web = openFolderIn(std::filesystem::path(toStdString(appPath)), "Web");
  using Writer = Result<void> (*)(Db&, const HeldFolder&, PagePart, std::int16_t, const WebLayout&);
  struct Part {
    const char* procedure;
    Writer write;
    PagePart part;
    std::int16_t count;
  };
  // Each row ties a writer to the page part and the count that belong together. With
  // EventEntriesFirst 5 and EventEntriesLog 50, writeEventPart runs twice, once for FirstPage with
  // 5 and once for LogPage with 50.
  const Part parts[] = {
      {"WebEventLog", writeEventPart, PagePart::FirstPage, l.EventEntriesFirst},
      {"WebAlarmLog", writeAlarmPart, PagePart::FirstPage, l.AlarmEntriesFirst},
      {"WebActionLog", writeActionPart, PagePart::FirstPage, l.ActionEntriesFirst},
      {"WebEventLog", writeEventPart, PagePart::LogPage, l.EventEntriesLog},
      {"WebAlarmLog", writeAlarmPart, PagePart::LogPage, l.AlarmEntriesLog},
      {"WebActionLog", writeActionPart, PagePart::LogPage, l.ActionEntriesLog},
  };
  QStringList failed;
  // The test of web comes first, so the folder is not dereferenced when it could not be opened. A
  // failure does not stop the remaining parts, and a writer that fails for both of its parts is
  // listed twice.
  for (const Part& p : parts)
    if (!web || !p.write(db, *web, p.part, p.count, l).ok()) failed << QString::fromLatin1(p.procedure);
  return failed;
}

QString samplePageAddress(const QString& appPath) {
  return QUrl::fromLocalFile(QDir(appPath).filePath(QStringLiteral("Web/default.htm"))).toString();
}

// An empty optional means the text may stay; otherwise the result is the text to use instead.
// "32000" stays, while "", "0" and "40000" become "21", the standard FTP port.
std::optional<QString> checkedFtpPort(const QString& text) {
  if (wholeNumber(text, 1, 32000)) return std::nullopt;
  return QStringLiteral("21");
}

// Replaces only an empty text; anything else stays as typed, and ftpServerWarning judges it.
std::optional<QString> checkedFtpServer(const QString& text) {
  if (text.isEmpty()) return QString::fromLatin1(kDefaultFtpServer);
  return std::nullopt;
}

// WebServerPane uses this when Anonymous is ticked and the password box is empty; it is empty
// itself if the schema has no default for the column.
QString defaultAnonymousPassword() { return columnDefault("LogFiles_WebServer", "Password2"); }

}  // namespace kestrova
