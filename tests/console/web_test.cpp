// The web publishing panes on program folders made by KestrovaDb, with scripted dialogs: the layout
// pane's Default and Undo, its sample pages from the values on screen (against the server's own
// publication of the committed row), the repair of a box without a whole number; the FTP pane's enable
// rule, Anonymous and Undo, the box corrections and the protected password; and the FTP test against
// pyftpdlib on 127.0.0.1: the upload in both transfer types and data connections, named and
// anonymous, the box that says it went through, the login failures, the Web folder's content, a
// refused put, the trace, the window going on while the test waits and while one of its boxes is open,
// and the focus back on FTP Test once its box is closed.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <QtTest>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "console/console_fixture.h"
#include "console/pane_defs.h"
#include "console/core/console.h"
#include "console/core/edit_state.h"
#include "console/web/ftp_test_dialog.h"
#include "console/web/web_panes.h"
#include "console/web/web_settings.h"
#include "console/core/ip_address.h"
#include "console/web_server_publication.h"
#include "fakes/console_time.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "support/ftp_peer.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

// The console's waits pass at once (the FTP requests still take their real time).
struct Waits {
  SteppedTime waits;
};

// A console with both web panes, its waits passing at once.
struct WebShell : Waits, ConsoleShell {
  WebShell() {
    c.stepTime = &waits;
  }
  template <typename Pane>
  Pane* show(int tab, const PaneDef& def) {
    c.bar.openGroup(kLogFilesGroup);
    c.bar.chooseFolder(LogFiles_WebLayout);
    c.bar.chooseTab(tab);
    return dynamic_cast<Pane*>(c.forms.find(&def));
  }
  WebLayoutPane* layout() { return show<WebLayoutPane>(0, frmLogFilesWebLayout); }
  WebServerPane* ftp() { return show<WebServerPane>(1, frmLogFilesWebServer); }
  QString web(const QString& name = {}) const { return folder.file("Web") + (name.isEmpty() ? "" : "/" + name); }
};

QLineEdit* box(const RecordFormPane* p, std::string_view name) { return qobject_cast<QLineEdit*>(p->control(name)); }
QCheckBox* check(const RecordFormPane* p, std::string_view name) { return qobject_cast<QCheckBox*>(p->control(name)); }
QLineEdit* box(const RecordFormPane* p, TextBoxRef f) { return &p->widget(f); }
QCheckBox* check(const RecordFormPane* p, CheckBoxRef f) { return &p->widget(f); }
QComboBox* list(const RecordFormPane* p, std::string_view name) { return qobject_cast<QComboBox*>(p->control(name)); }

QByteArray readBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

bool writeBytes(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Rows of the three logs: an event with a text the pages escape and one outside ASCII, an alarm with
// an identifier, an acknowledgement with and one without a text.
const char* const kLogRows =
    "INSERT INTO LogFiles_Event (\"Index\", DateAndTime, Priority, NodeName, Message, EventSource) VALUES"
    " (612150001, '2026-12-15 08:00:01', '1 - Critical', 'core-router-1', 'Link down on port 7 of the core', 'SNMP Trap'),"
    " (612150002, '2026-12-15 08:05:02', '5 - Normal', 'edge-Zürich', 'Link up again after the outage', 'Syslog'),"
    " (612150003, '2026-12-15 08:10:03', '3 - Minor', 'db-7', 'Disk <90%> & \"full\"', 'Log File');"
    "INSERT INTO LogFiles_Alarm (\"Index\", DateAndTime, Receiver, Message, SendStatus, SendStatusInt, SendType) VALUES"
    " (612150001, '2026-12-15 08:00:05', 'Anna Andersson', '<ID=901> Link down on port 7', 'Sent', 1, 'MailSMTP'),"
    " (612150002, '2026-12-15 08:10:05', 'Bert', 'Disk full', 'No answer', 3, 'PhoneMO'),"
    " (612150003, '2026-12-15 08:20:05', 'Carla', 'Disk full', 'Not sent: the server stopped. Kept for its next "
    "start.', 0, 'PhoneMO');"
    "INSERT INTO LogFiles_ReqAck (Indexx, DateAndTime, AlarmID, Receiver, AckStatus, AckInfo) VALUES"
    " (612150001, '2026-12-15 08:02:00', 901, 'Anna Andersson', 2, ' '),"
    " (612150002, '2026-12-15 08:12:00', 902, 'Bert', 3, 'Replaced the disk in bay 4');";

// Page bytes that show every conversion: CR LF line ends, a lone LF, Windows-1252 bytes.
const QByteArray kPage("<html>\r\n<body>caf\xe9 \x80\r\nlone\nend</body>\r\n</html>\r\n");

QByteArray withLf(QByteArray bytes) { return bytes.replace("\r\n", "\n"); }

// The settings of the FTP pane for a test against `peer` into `remoteDir`.
void fillLogin(WebServerPane* p, const FtpPeer& peer, const QString& remoteDir) {
  check(p, kTransferBox)->setChecked(true);
  box(p, "txtFtpServer")->setText("127.0.0.1");
  box(p, "txtFtpPort")->setText(QString::number(peer.port()));
  if (check(p, kAnonymousBox)->isChecked()) check(p, kAnonymousBox)->click();
  box(p, kUserNameBox)->setText(QString::fromStdString(peer.options().user));
  box(p, kPasswordBox)->setText(QString::fromStdString(peer.options().password));
  box(p, "txtRemoteDir")->setText(remoteDir);
  list(p, "cboTimeOut")->setCurrentText("10");
  list(p, "cboRetries")->setCurrentText("1");
}

// Clicks "FTP Test" and waits until the test is over.
bool runFtpTest(WebServerPane* p) {
  p->cmdFtpTest->click();
  return QTest::qWaitFor([&] { return !p->ftpTestDialog->running(); }, kWaitMs);
}

// A console on a fresh folder and the FTP server peer. The console starts first: the peer then runs in
// the program folder that the console makes its current folder, which outlives it.
struct FtpCase {
  explicit FtpCase(FtpPeer::Options options = {}) : started(s.start()), peer(runner, options) {}
  bool ready() const { return started && peer.port() > 0; }
  // The four pages in Web/, each its own bytes.
  bool writePages() const {
    for (const char* page : {"default.htm", "event.htm", "alarm.htm", "action.htm"})
      if (!writeBytes(s.web(page), kPage + page)) return false;
    return true;
  }
  // The FTP pane, set for a test against the peer into `remoteDir`.
  WebServerPane* pane(const QString& remoteDir = {}) {
    WebServerPane* p = s.ftp();
    if (p != nullptr) fillLogin(p, peer, remoteDir);
    return p;
  }

  WebShell s;
  bool started;
  SystemClock clock;
  RealProcessRunner runner{clock};
  FtpPeer peer;
};

// A TCP port on 127.0.0.1 below 32768 that nothing listens on (one that could be bound just now).
int closedPort() {
  for (int port = 21000 + static_cast<int>(QCoreApplication::applicationPid() % 5000) * 2; port < 32760; port += 13) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (free) return port;
  }
  return 0;
}

}  // namespace

class WebTest : public QObject {
  Q_OBJECT

 private slots:
  // ---- The layout pane ----

  void defaultThenUndoShowsTheLoadedValues() {
    WebShell s;
    QVERIFY(s.start("UPDATE LogFiles_WebLayout SET EventEntriesFirst = 5, MessageMaxChar = 80, FontName = 'Verdana', "
                    "FontSize = 3, TimeFormat = 'HH:MM', IdMaxChar = 4"));
    WebLayoutPane* p = s.layout();
    QVERIFY(p != nullptr);
    QVERIFY(undoOff(s.c));
    QVERIFY(!box(p, kLockedLayoutBox)->isEnabled());
    p->cmdDefault->click();
    QCOMPARE(box(p, "txtEventEntriesFirst")->text(), "1");
    QCOMPARE(box(p, "txtMessageMaxChar")->text(), "50");
    QCOMPARE(box(p, kLockedLayoutBox)->text(), "3");
    QCOMPARE(list(p, "cboFontName")->currentText(), "Arial");
    QCOMPARE(list(p, "cboFontSize")->currentText(), "2");
    QCOMPARE(list(p, "cboTimeFormat")->currentText(), "DDD HH:MM");
    QVERIFY(undoOn(s.c));
    QCOMPARE(s.folder.sql("SELECT EventEntriesFirst, MessageMaxChar, FontName FROM LogFiles_WebLayout"), "5|80|Verdana");

    s.window->mnuEditUndo->trigger();
    QCOMPARE(box(p, "txtEventEntriesFirst")->text(), "5");
    QCOMPARE(box(p, "txtMessageMaxChar")->text(), "80");
    QCOMPARE(box(p, kLockedLayoutBox)->text(), "4");
    QCOMPARE(list(p, "cboFontName")->currentText(), "Verdana");
    QCOMPARE(list(p, "cboFontSize")->currentText(), "3");
    QCOMPARE(list(p, "cboTimeFormat")->currentText(), "HH:MM");
    QVERIFY(undoOff(s.c));
    QVERIFY(s.dialogs.shown.isEmpty());
  }

  // The sample carries the screen's values while the table keeps the old ones; once they are committed,
  // the server's own publication writes the same bytes.
  void theSamplePagesAreTheServersPagesForTheValuesOnScreen() {
    WebShell s;
    QVERIFY(s.start(kLogRows));
    QVERIFY(!QFileInfo::exists(s.web()));
    std::string errors;
    QVERIFY2(runServerWebLogs(s.folder.path().toStdString(), errors), errors.c_str());  // the committed layout
    const QByteArray committedEvents = readBytes(s.web("event.htm"));
    QVERIFY(QDir(s.web()).removeRecursively());

    WebLayoutPane* p = s.layout();
    QVERIFY(p != nullptr);
    box(p, "txtEventEntriesLog")->setText("2");
    box(p, "txtMessageMaxChar")->setText("7");
    box(p, "txtEventEntriesFirst")->setText("0");
    list(p, "cboTimeFormat")->setCurrentText("HH:MM:SS");
    list(p, "cboFontName")->setCurrentText("Verdana");
    p->cmdViewSample->click();

    QVERIFY(s.dialogs.shown.isEmpty());
    QCOMPARE(s.dialogs.opened, QStringList{QUrl::fromLocalFile(s.web("default.htm")).toString()});
    QVERIFY(s.dialogs.opened.front().startsWith("file:///"));
    QMap<QString, QByteArray> sample;
    for (const char* page : {"default.htm", "event.htm", "alarm.htm", "action.htm"}) sample[page] = readBytes(s.web(page));
    const QByteArray events = sample["event.htm"];
    QVERIFY(events != committedEvents);
    QCOMPARE(events.count("<tr>") - 1, 2);  // the header row and two rows
    QVERIFY(events.contains(">Link up<") && !events.contains("Link up again"));
    QVERIFY(events.contains("08:10:03") && events.contains("Verdana"));
    QVERIFY(!sample["default.htm"].contains("Link up"));
    // The row a stop kept has its own colour on the sample page as on the server's.
    QVERIFY(sample["alarm.htm"].contains("<font color=Aqua face=\"Verdana\" size=2>Carla</font>"));
    QVERIFY(!sample["alarm.htm"].contains("color= "));
    QCOMPARE(s.folder.sql("SELECT EventEntriesLog, MessageMaxChar, EventEntriesFirst, TimeFormat, FontName FROM "
                          "LogFiles_WebLayout"),
             "30|50|1|DDD HH:MM|Arial");

    s.window->mnuEditUpdate->trigger();
    QCOMPARE(s.folder.sql("SELECT EventEntriesLog, MessageMaxChar, EventEntriesFirst, TimeFormat, FontName FROM "
                          "LogFiles_WebLayout"),
             "2|7|0|HH:MM:SS|Verdana");
    QVERIFY(QDir(s.web()).removeRecursively());
    QVERIFY2(runServerWebLogs(s.folder.path().toStdString(), errors), errors.c_str());
    for (auto it = sample.cbegin(); it != sample.cend(); ++it) QCOMPARE(readBytes(s.web(it.key())), it.value());
  }

  // Run by root in a program folder of the service's account, the console makes the Web folder and the
  // sample pages as the account's: the server, run as the account, writes the pages again.
  void theSamplePagesOfAConsoleRunByRootAreTheAccounts() {
    if (::geteuid() != 0) QSKIP("needs root to give the program folder to another account");
    constexpr uid_t kAccount = 65534;  // nobody and nogroup on Debian: an existing account no test makes
    WebShell s;
    const auto give = [&](const QString& path) { QCOMPARE(::chown(QFile::encodeName(path).constData(), kAccount, kAccount), 0); };
    give(s.folder.path());
    for (const QString& entry : s.folder.entries()) give(s.folder.file(entry));
    QVERIFY(s.start(kLogRows));
    WebLayoutPane* p = s.layout();
    QVERIFY(p != nullptr);
    p->cmdViewSample->click();
    QVERIFY(s.dialogs.shown.isEmpty());
    for (const QString& entry : {s.web(), s.web("default.htm"), s.web("event.htm"), s.web("alarm.htm"), s.web("action.htm")}) {
      struct stat st {};
      QVERIFY2(::lstat(QFile::encodeName(entry).constData(), &st) == 0, qPrintable(entry));
      QVERIFY2(st.st_uid == kAccount && st.st_gid == kAccount, qPrintable(entry));
    }
  }

  // The FTP test of a console run by root there makes the Debug folder and its trace as the account's:
  // the server writes its traces into that folder and empties it at each start.
  void theFtpTraceOfAConsoleRunByRootIsTheAccounts() {
    if (::geteuid() != 0) QSKIP("needs root to give the program folder to another account");
    constexpr uid_t kAccount = 65534;
    FtpCase t;
    QVERIFY2(t.ready(), t.peer.stderrText().c_str());
    QVERIFY(t.writePages());
    QCOMPARE(::chown(QFile::encodeName(t.s.folder.path()).constData(), kAccount, kAccount), 0);
    WebServerPane* p = t.pane();
    QVERIFY(p != nullptr);
    QVERIFY(runFtpTest(p));
    QCOMPARE(t.s.dialogs.messageTexts(), QStringList{ftpTestSucceededText(4, "127.0.0.1")});
    for (const QString& entry : {t.s.folder.file("Debug"), ftpTracePath(t.s.folder.path())}) {
      struct stat st {};
      QVERIFY2(::lstat(QFile::encodeName(entry).constData(), &st) == 0, qPrintable(entry));
      QVERIFY2(st.st_uid == kAccount && st.st_gid == kAccount, qPrintable(entry));
    }
  }

  void aLayoutBoxWithoutAWholeNumberGetsItsLoadedValueBack_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("leaveTheBox");
    QTest::newRow("empty, left") << "" << true;
    QTest::newRow("#, left") << "#" << true;
    QTest::newRow("1.5, left") << "1.5" << true;
    QTest::newRow("empty, straight to Update") << "" << false;
    QTest::newRow("$, straight to Update") << "$" << false;
    QTest::newRow(". , straight to View Sample") << "." << false;
  }
  void aLayoutBoxWithoutAWholeNumberGetsItsLoadedValueBack() {
    QFETCH(QString, typed);
    QFETCH(bool, leaveTheBox);
    WebShell s;
    QVERIFY(s.start(QString(kLogRows) + "UPDATE LogFiles_WebLayout SET TimeWidth = 75, StatusWidth = 300"));
    WebLayoutPane* p = s.layout();
    QVERIFY(p != nullptr);
    box(p, "txtStatusWidth")->setText("250");  // a good edit beside it is stored
    box(p, "txtTimeWidth")->setText(typed);
    const bool viaSample = QString(QTest::currentDataTag()).contains("View Sample");
    if (leaveTheBox) enterAndLeave(box(p, "txtTimeWidth"), box(p, "txtIdWidth"));
    else if (viaSample) p->cmdViewSample->click();
    else s.window->mnuEditUpdate->trigger();
    QCOMPARE(s.dialogs.messageTexts(), QStringList{kLayoutNumberText});
    QCOMPARE(s.dialogs.shown.front().icon, DialogService::Icon::Warning);
    QCOMPARE(box(p, "txtTimeWidth")->text(), "75");
    s.window->mnuEditUpdate->trigger();
    QCOMPARE(s.dialogs.messageTexts(), QStringList{kLayoutNumberText});  // no failed commit
    QCOMPARE(s.folder.sql("SELECT TimeWidth, StatusWidth FROM LogFiles_WebLayout"), "75|250");
    if (viaSample) QVERIFY(readBytes(s.web("event.htm")).contains("width=75"));
  }

  // ---- The FTP pane ----

  void theTransferSwitchAndAnonymousEnableTheBoxes() {
    WebShell s;
    QVERIFY(s.start("UPDATE LogFiles_WebServer SET TransferLogFiles = -1, Anonymous = -1"));
    WebServerPane* p = s.ftp();
    QVERIFY(p != nullptr);
    const char* const switched[] = {"txtFtpServer", "txtFtpPort", "chkAnonymous", "txtPassword2", "chkHidePassword",
                                    "txtRemoteDir", "cboTransferMode", "cboTimeOut", "cboRetries", "chkPassiveTransfer"};
    auto enabled = [&] {
      QStringList on;
      for (const char* name : switched)
        if (p->control(name)->isEnabled()) on << name;
      if (box(p, kUserNameBox)->isEnabled()) on << "txtUserName";
      if (p->cmdFtpTest->isEnabled()) on << "cmdFtpTest";
      return on.join(',');
    };
    const QString all = QStringList(std::begin(switched), std::end(switched)).join(',');
    QCOMPARE(enabled(), all + ",cmdFtpTest");
    QVERIFY(box(p, kUserNameBox)->palette().color(QPalette::Base) == p->palette().color(QPalette::Button));

    check(p, kTransferBox)->click();
    QCOMPARE(enabled(), QString());
    QVERIFY(undoOn(s.c));
    check(p, kTransferBox)->click();
    QCOMPARE(enabled(), all + ",cmdFtpTest");
    check(p, kAnonymousBox)->click();
    QCOMPARE(enabled(), all + ",txtUserName,cmdFtpTest");
    QCOMPARE(box(p, kUserNameBox)->text(), QString());
    QVERIFY(box(p, kUserNameBox)->palette().color(QPalette::Base) == p->palette().color(QPalette::Base));
  }

  void anonymousOverANamedLoginAndItsUndo() {
    WebShell s;
    QVERIFY(s.start("UPDATE LogFiles_WebServer SET TransferLogFiles = -1, Anonymous = 0, UserName = 'kestrova', "
                    "Password2 = 'Upl0ad-S3cret'"));
    WebServerPane* p = s.ftp();
    QVERIFY(p != nullptr);
    QVERIFY(undoOff(s.c));

    check(p, kAnonymousBox)->click();
    QCOMPARE(box(p, kUserNameBox)->text(), "anonymous");
    QCOMPARE(box(p, kPasswordBox)->text(), "Upl0ad-S3cret");  // a password present stays
    QVERIFY(!box(p, kUserNameBox)->isEnabled());
    QVERIFY(undoOn(s.c));
    s.window->mnuEditUndo->trigger();
    QVERIFY(!check(p, kAnonymousBox)->isChecked());
    QCOMPARE(box(p, kUserNameBox)->text(), "kestrova");
    QCOMPARE(box(p, kPasswordBox)->text(), "Upl0ad-S3cret");
    QVERIFY(box(p, kUserNameBox)->isEnabled());
    QVERIFY(undoOff(s.c));

    box(p, kPasswordBox)->clear();
    check(p, kAnonymousBox)->click();  // an empty password gets the default anonymous one
    QCOMPARE(box(p, kPasswordBox)->text(), defaultAnonymousPassword());
    QVERIFY(defaultAnonymousPassword().contains('@'));
  }

  void theBoxesAreCorrectedOnLeaving_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("warning");
    QTest::newRow("port 0") << "txtFtpPort" << "0" << "21" << "";
    QTest::newRow("port 32001") << "txtFtpPort" << "32001" << "21" << "";
    QTest::newRow("port left empty") << "txtFtpPort" << "" << "21" << "";
    QTest::newRow("port #") << "txtFtpPort" << "#" << "21" << "";
    QTest::newRow("port 32000 stays") << "txtFtpPort" << "32000" << "32000" << "";
    QTest::newRow("server left empty") << "txtFtpServer" << "" << "192.168.10.1" << "";
    QTest::newRow("server 10.1 warns and stays") << "txtFtpServer" << "10.1" << "10.1" << kInvalidIpAddressText;
    QTest::newRow("server host name") << "txtFtpServer" << "ftp.example.com" << "ftp.example.com" << "";
  }
  void theBoxesAreCorrectedOnLeaving() {
    QFETCH(QString, control);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(QString, warning);
    WebShell s;
    QVERIFY(s.start("UPDATE LogFiles_WebServer SET TransferLogFiles = -1"));
    WebServerPane* p = s.ftp();
    QVERIFY(p != nullptr);
    box(p, control.toStdString())->setText(typed);
    enterAndLeave(box(p, control.toStdString()), box(p, "txtRemoteDir"));
    QCOMPARE(box(p, control.toStdString())->text(), shown);
    QCOMPARE(s.dialogs.messageTexts(), warning.isEmpty() ? QStringList{} : QStringList{warning});
  }

  void thePasswordIsStoredProtectedAndShownMasked() {
    WebShell s;
    QVERIFY(s.start("UPDATE LogFiles_WebServer SET TransferLogFiles = -1"));
    WebServerPane* p = s.ftp();
    QVERIFY(p != nullptr);
    QCOMPARE(box(p, kPasswordBox)->echoMode(), QLineEdit::Password);
    const QString secret = "Cle4r-Text-Passw0rd";
    box(p, kPasswordBox)->setText(secret);
    check(p, kHidePasswordBox)->click();
    QCOMPARE(box(p, kPasswordBox)->echoMode(), QLineEdit::Normal);
    s.window->mnuEditUpdate->trigger();
    QVERIFY(s.folder.sql("SELECT Password2 FROM LogFiles_WebServer").startsWith("$KSB1$"));
    for (const QString& file : {s.folder.database(), s.folder.database() + "-wal"})
      QVERIFY2(!readBytes(file).contains(secret.toUtf8()), qPrintable(file));

    p = s.ftp();  // shown again: read back and masked again
    s.layout();
    p = s.ftp();
    QCOMPARE(box(p, kPasswordBox)->text(), secret);
    QVERIFY(check(p, kHidePasswordBox)->isChecked());
    QCOMPARE(box(p, kPasswordBox)->echoMode(), QLineEdit::Password);
  }

  // ---- The FTP test against pyftpdlib ----

  void theTestUploadsThePagesIntoTheRemoteFolder_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("passive");
    QTest::addColumn<bool>("anonymous");
    QTest::newRow("binary, passive, named login") << "Binary" << true << false;
    QTest::newRow("binary, active, anonymous") << "Binary" << false << true;
    QTest::newRow("ASCII, passive, anonymous") << "ASCII" << true << true;
    QTest::newRow("ASCII, active, named login") << "ASCII" << false << false;
  }
  void theTestUploadsThePagesIntoTheRemoteFolder() {
    QFETCH(QString, mode);
    QFETCH(bool, passive);
    QFETCH(bool, anonymous);
    FtpPeer::Options options;
    options.anonymous = anonymous;
    FtpCase t(options);
    QVERIFY2(t.ready(), t.peer.stderrText().c_str());
    WebShell& s = t.s;
    FtpPeer& peer = t.peer;
    std::filesystem::create_directories(peer.root() + "/site pages");
    QVERIFY(t.writePages());
    WebServerPane* p = t.pane("site pages");
    QVERIFY(p != nullptr);
    if (anonymous) check(p, kAnonymousBox)->click();
    list(p, "cboTransferMode")->setCurrentText(mode);
    if (check(p, "chkPassiveTransfer")->isChecked() != passive) check(p, "chkPassiveTransfer")->click();
    QVERIFY(runFtpTest(p));

    QCOMPARE(s.dialogs.messageTexts(), QStringList{ftpTestSucceededText(4, "127.0.0.1")});
    QCOMPARE(s.dialogs.messageTexts().front(), "FTP Test succeeded: 4 pages uploaded to 127.0.0.1.");
    QCOMPARE(s.dialogs.shown.front().icon, DialogService::Icon::Information);
    for (const char* page : {"default.htm", "event.htm", "alarm.htm", "action.htm"}) {
      const QByteArray sent = kPage + page;
      const QByteArray arrived = QByteArray::fromStdString(peer.received(std::string("site pages/") + page));
      QCOMPARE(arrived, mode == "Binary" ? sent : withLf(sent));
    }
    const QString commands = QString::fromStdString(peer.commands());
    QVERIFY2(commands.contains(anonymous ? "USER anonymous" : "USER kestrova"), qPrintable(commands));
    QVERIFY(commands.contains(mode == "Binary" ? "TYPE I" : "TYPE A"));
    QVERIFY(commands.contains(QRegularExpression(passive ? "^(EPSV|PASV)" : "^(EPRT|PORT) ", QRegularExpression::MultilineOption)));
    QVERIFY(commands.contains("QUIT"));
    QVERIFY(s.folder.sql("SELECT TransferMode, RemoteDir FROM LogFiles_WebServer") == "Binary|");  // nothing committed

    // The trace: both prefixes, the password masked, opened for the operator.
    const QString trace = ftpTracePath(s.folder.path());
    QCOMPARE(s.dialogs.opened, QStringList{trace});
    const QByteArray traced = readBytes(trace);
    const QString tracedText = QString::fromUtf8(traced);
    QVERIFY2(QRegularExpression("\r\n\\d\\d:\\d\\d:\\d\\d ---> USER ").match(tracedText).hasMatch(), qPrintable(tracedText));
    QVERIFY(QRegularExpression("\r\n\\d\\d:\\d\\d:\\d\\d <--- 2\\d\\d ").match(tracedText).hasMatch());
    QVERIFY(traced.contains("PASS ********"));
    QVERIFY(!traced.contains(box(p, kPasswordBox)->text().toUtf8()));
    // It ends with QUIT and the server's goodbye: nothing is sent after it.
    QVERIFY2(QRegularExpression("\r\n\\d\\d:\\d\\d:\\d\\d ---> QUIT\r\n\\d\\d:\\d\\d:\\d\\d <--- 221 [^\r\n]*$")
                 .match(tracedText)
                 .hasMatch(),
             qPrintable(tracedText.right(200)));
    QVERIFY(p->cmdFtpTest->isEnabled());
  }

  void failedLoginsGiveOneBoxPerAttemptAndNoUpload_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("retries");
    QTest::addColumn<QStringList>("boxes");  // the start of each box
    QTest::addColumn<bool>("traced");
    QTest::newRow("a wrong password, two attempts")
        << "password" << "2" << QStringList{"Login Failed: 530 ", "Login Failed: 530 "} << true;
    const QString refused = connectionRefusedText("127.0.0.1", 0).chopped(1);  // the port follows
    QTest::newRow("a closed port") << "closed port" << "1" << QStringList{refused} << false;
    QTest::newRow("a closed port, two attempts: the refusal ends them")
        << "closed port" << "2" << QStringList{refused} << false;
    QTest::newRow("no user name, three attempts")
        << "no user" << "3" << QStringList{kMissingLoginText, kMissingLoginText, kMissingLoginText} << false;
    QTest::newRow("no password") << "no password" << "1" << QStringList{kMissingLoginText} << false;
    QTest::newRow("a host text that is no host name, two attempts")
        << "host" << "2" << QStringList{kHostNotFoundText, kHostNotFoundText} << false;
  }
  void failedLoginsGiveOneBoxPerAttemptAndNoUpload() {
    QFETCH(QString, change);
    QFETCH(QString, retries);
    QFETCH(QStringList, boxes);
    QFETCH(bool, traced);
    FtpCase t;
    QVERIFY2(t.ready(), t.peer.stderrText().c_str());
    WebShell& s = t.s;
    FtpPeer& peer = t.peer;
    QVERIFY(writeBytes(s.web("default.htm"), kPage));
    WebServerPane* p = t.pane();
    QVERIFY(p != nullptr);
    list(p, "cboRetries")->setCurrentText(retries);
    if (change == "password") box(p, kPasswordBox)->setText("wrong");
    if (change == "closed port") box(p, "txtFtpPort")->setText(QString::number(closedPort()));
    if (change == "no user") box(p, kUserNameBox)->clear();
    if (change == "no password") box(p, kPasswordBox)->clear();
    if (change == "host") box(p, "txtFtpServer")->setText("no such host!");
    QVERIFY(runFtpTest(p));

    const QStringList shown = s.dialogs.messageTexts();
    QCOMPARE(shown.size(), boxes.size());
    for (qsizetype i = 0; i < shown.size(); ++i) {
      QVERIFY2(shown[i].startsWith(boxes[i]), qPrintable(shown[i]));
      QCOMPARE(s.dialogs.shown[i].icon, DialogService::Icon::Critical);
      QVERIFY(!shown[i].contains(QString::fromStdString(peer.options().password)));
    }
    const QString commands = QString::fromStdString(peer.commands());
    QVERIFY2(!commands.contains("STOR"), qPrintable(commands));
    if (change != "password") QCOMPARE(commands, QString());
    QCOMPARE(s.dialogs.opened.size(), traced ? 1 : 0);
    QCOMPARE(QFileInfo::exists(ftpTracePath(s.folder.path())), traced);
  }

  // FTP Test is off while its test runs, and the focus moves on; once the box of the refused connection
  // (naming the host and the port) is closed, the focus is back on FTP Test, so a second test needs the
  // keyboard alone. A focus the operator moved while the box was open stays where it is.
  void theFocusComesBackToFtpTestAfterItsBox() {
    struct Case {
      const char* name;
      bool operatorMovesFocus;
    };
    for (const Case& k : {Case{"left alone", false}, Case{"moved while the box is open", true}}) {
      WebShell s;
      QVERIFY(s.start());
      QVERIFY(writeBytes(s.web("default.htm"), kPage));
      WebServerPane* p = s.ftp();
      QVERIFY(p != nullptr);
      const int port = closedPort();
      QVERIFY(port > 0);
      check(p, kTransferBox)->setChecked(true);
      box(p, "txtFtpServer")->setText("127.0.0.1");
      box(p, "txtFtpPort")->setText(QString::number(port));
      box(p, kUserNameBox)->setText("kestrova");
      box(p, kPasswordBox)->setText("secret");
      list(p, "cboRetries")->setCurrentText("1");
      QVERIFY(s.activate());
      s.dialogs.holdNotices = true;
      const auto runByKeyboard = [&] {
        QTest::keyClick(s.window->focusWidget(), Qt::Key_Space);
        return QTest::qWaitFor([&] { return s.dialogs.noticesOpen() == 1; }, kWaitMs);
      };
      p->cmdFtpTest->setFocus(Qt::TabFocusReason);
      QVERIFY2(runByKeyboard(), k.name);
      QCOMPARE(s.dialogs.messageTexts(), QStringList{"Login Failed: Connection refused by 127.0.0.1 port " + QString::number(port)});
      QVERIFY(!p->cmdFtpTest->isEnabled());
      QVERIFY(s.window->focusWidget() != p->cmdFtpTest);
      QWidget* focusAfter = p->cmdFtpTest;
      if (k.operatorMovesFocus) {
        focusAfter = box(p, "txtRemoteDir");
        focusAfter->setFocus(Qt::MouseFocusReason);
      }
      s.dialogs.closeNotice();
      QVERIFY(QTest::qWaitFor([&] { return !p->ftpTestDialog->running(); }, kWaitMs));
      QVERIFY2(s.window->focusWidget() == focusAfter, k.name);
      if (k.operatorMovesFocus) continue;
      QVERIFY(runByKeyboard());
      QCOMPARE(s.dialogs.messageTexts().size(), 2);
      s.dialogs.closeNotice();
      QVERIFY(QTest::qWaitFor([&] { return !p->ftpTestDialog->running(); }, kWaitMs));
      QCOMPARE(s.window->focusWidget(), p->cmdFtpTest);
    }
  }

  void theWebFolderDecidesWhatIsSent_data() {
    QTest::addColumn<QString>("content");
    QTest::addColumn<bool>("refused");
    QTest::newRow("no Web folder") << "none" << true;
    QTest::newRow("an empty Web folder") << "empty" << true;
    QTest::newRow("a folder inside only") << "folder" << true;
    QTest::newRow("other files only") << "other" << false;
  }
  void theWebFolderDecidesWhatIsSent() {
    QFETCH(QString, content);
    QFETCH(bool, refused);
    FtpCase t;
    QVERIFY2(t.ready(), t.peer.stderrText().c_str());
    WebShell& s = t.s;
    FtpPeer& peer = t.peer;
    if (content != "none") QVERIFY(QDir().mkpath(s.web()));
    if (content == "folder") QVERIFY(QDir().mkpath(s.web("old")));
    if (content == "other") QVERIFY(writeBytes(s.web("index.html"), kPage));
    QVERIFY(writeBytes(ftpTracePath(s.folder.path()), "an old trace"));
    WebServerPane* p = t.pane();
    QVERIFY(p != nullptr);
    QVERIFY(runFtpTest(p));

    const QString commands = QString::fromStdString(peer.commands());
    if (refused) {
      QCOMPARE(s.dialogs.messageTexts(), QStringList{kWebFolderEmptyText});
      QCOMPARE(s.dialogs.shown.front().icon, DialogService::Icon::Information);
      QCOMPARE(commands, QString());
      QCOMPARE(readBytes(ftpTracePath(s.folder.path())), QByteArray("an old trace"));  // the test never began
      QVERIFY(s.dialogs.opened.isEmpty());
    } else {
      QCOMPARE(s.dialogs.messageTexts(), QStringList{ftpTestSucceededText(0, "127.0.0.1")});
      QVERIFY(commands.contains("PASS") && commands.contains("QUIT") && !commands.contains("STOR"));
      QVERIFY(!readBytes(ftpTracePath(s.folder.path())).contains("an old trace"));
    }
  }

  void aRefusedPutIsCountedAndTheOthersArrive() {
    FtpCase t;
    QVERIFY2(t.ready(), t.peer.stderrText().c_str());
    WebShell& s = t.s;
    FtpPeer& peer = t.peer;
    std::filesystem::create_directories(peer.root() + "/alarm.htm");  // a folder where the page should go
    QVERIFY(t.writePages());
    WebServerPane* p = t.pane();
    QVERIFY(p != nullptr);
    s.dialogs.holdNotices = true;
    p->cmdFtpTest->click();
    QTRY_VERIFY_WITH_TIMEOUT(s.dialogs.noticesOpen() == 1, kWaitMs);
    QCOMPARE(s.dialogs.messageTexts(), QStringList{transferFailedText(1)});
    QCOMPARE(s.dialogs.messageTexts().front(), "Transfer Failed: 1 Errors.");
    // The box comes after the logout: while it is open, no session waits on it.
    QTRY_VERIFY_WITH_TIMEOUT(QString::fromStdString(peer.commands()).contains("QUIT"), kWaitMs);
    QVERIFY(p->ftpTestDialog->running());
    s.dialogs.closeNotice();
    QTRY_VERIFY_WITH_TIMEOUT(!p->ftpTestDialog->running(), kWaitMs);
    for (const char* page : {"default.htm", "event.htm", "action.htm"})
      QCOMPARE(QByteArray::fromStdString(peer.received(page)), kPage + page);
  }

  // A box of the FTP test leaves the window usable, and the test goes on once it is closed: an Update
  // pressed while a box is open stores the pane's values, and however long a box stays open, the next
  // attempt has its whole time-out (a wrong password is reported twice as such, never as a time-out).
  void aBoxLeftOpenHoldsNeitherTheWindowNorTheNextAttempt() {
    FtpCase t;
    QVERIFY2(t.ready(), t.peer.stderrText().c_str());
    WebShell& s = t.s;
    FtpPeer& peer = t.peer;
    QVERIFY(writeBytes(s.web("default.htm"), kPage));
    WebServerPane* p = t.pane();
    QVERIFY(p != nullptr);
    box(p, kPasswordBox)->setText("wrong");
    s.dialogs.holdNotices = true;
    FtpTestValues v = p->values();
    v.retries = "2";
    v.timeOut = "1";  // shorter than the box stays open (the pane offers 10 s and more)
    p->ftpTestDialog->start(v);
    QTRY_VERIFY_WITH_TIMEOUT(s.dialogs.noticesOpen() == 1, kWaitMs);
    const auto opened = std::chrono::steady_clock::now();

    box(p, "txtRemoteDir")->setText("while the box was open");
    QVERIFY(s.c.commandEnabled(Console::Command::Update));
    s.window->mnuEditUpdate->trigger();
    QCOMPARE(s.folder.sql("SELECT RemoteDir FROM LogFiles_WebServer"), QString("while the box was open"));
    QVERIFY(!s.c.commandEnabled(Console::Command::Update));

    QVERIFY(QTest::qWaitFor([&] { return std::chrono::steady_clock::now() - opened > 1500ms; }, kWaitMs));
    QCOMPARE(s.dialogs.messageTexts().size(), 1);  // the test waited for the box
    s.dialogs.closeNotice();
    QTRY_VERIFY_WITH_TIMEOUT(s.dialogs.noticesOpen() == 1, kWaitMs);
    s.dialogs.closeNotice();
    QTRY_VERIFY_WITH_TIMEOUT(!p->ftpTestDialog->running(), kWaitMs);
    const QStringList shown = s.dialogs.messageTexts();
    QCOMPARE(shown.size(), 2);
    for (const QString& text : shown) QVERIFY2(text.startsWith("Login Failed: 530 "), qPrintable(text));
    QCOMPARE(QString::fromStdString(peer.commands()).count("PASS"), 2);
    QCOMPARE(s.folder.sql("SELECT RemoteDir FROM LogFiles_WebServer"), QString("while the box was open"));
  }

  // While the FTP server holds a put, the console goes on: a timer of the window keeps firing and the
  // operator moves to the layout pane and back. A server that holds each put for half a second gets
  // every page; one that answers STOR with "150", takes the page and never confirms it ends the test
  // at its time-out, which bounds the whole upload (the other three pages are not begun), with one box
  // for the four.
  void theWindowGoesOnWhileTheTestWaits_data() {
    QTest::addColumn<bool>("neverConfirmed");
    QTest::newRow("each put held half a second") << false;
    QTest::newRow("a put never confirmed") << true;
  }
  void theWindowGoesOnWhileTheTestWaits() {
    QFETCH(bool, neverConfirmed);
    FtpPeer::Options options;
    options.stallStor = neverConfirmed ? 0 : 0.5;
    options.neverConfirmStor = neverConfirmed;
    FtpCase t(options);
    QVERIFY2(t.ready(), t.peer.stderrText().c_str());
    WebShell& s = t.s;
    FtpPeer& peer = t.peer;
    QVERIFY(t.writePages());
    WebServerPane* p = t.pane();
    QVERIFY(p != nullptr);
    QCOMPARE(list(p, "cboTimeOut")->currentText(), "10");
    p->cmdFtpTest->click();
    QVERIFY(p->ftpTestDialog->uploading());
    QVERIFY(!p->cmdFtpTest->isEnabled());
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(50);
    QTRY_VERIFY(ticks > 0);
    QTRY_VERIFY(QString::fromStdString(peer.commands()).contains("STOR default.htm"));
    QVERIFY(p->ftpTestDialog->uploading());
    if (neverConfirmed) {
      const int before = ticks;
      QTRY_VERIFY(ticks >= before + 20);
      QVERIFY2(p->ftpTestDialog->uploading(), "the window's timer fired while the put waited");
    }
    s.layout();
    QCOMPARE(currentName(s.c), frmLogFilesWebLayout.qName());
    QVERIFY(s.ftp() == p);
    QCOMPARE(currentName(s.c), frmLogFilesWebServer.qName());
    if (neverConfirmed) QVERIFY2(p->ftpTestDialog->uploading(), "the tabs changed while the put waited");
    QTRY_VERIFY(!p->ftpTestDialog->running());
    if (neverConfirmed) {
      QCOMPARE(s.dialogs.messageTexts(), QStringList{transferFailedText(4)});
      QCOMPARE(QByteArray::fromStdString(peer.received("default.htm")), kPage + "default.htm");
      QCOMPARE(QString::fromStdString(peer.commands()).count("STOR"), 1);
    } else {
      QCOMPARE(s.dialogs.messageTexts(), QStringList{ftpTestSucceededText(4, "127.0.0.1")});
      for (const char* page : {"default.htm", "event.htm", "alarm.htm", "action.htm"})
        QCOMPARE(QByteArray::fromStdString(peer.received(page)), kPage + page);
    }
    QVERIFY(p->cmdFtpTest->isEnabled());
  }

  // ---- The picture ----

  void thePictureOfTheFtpPane() {
    WebShell s;
    QVERIFY(s.start("UPDATE LogFiles_WebServer SET TransferLogFiles = -1, Anonymous = 0, UserName = 'kestrova'"));
    WebServerPane* p = s.ftp();
    QVERIFY(p != nullptr);
    QTRY_VERIFY(p->cmdFtpTest->isVisible());
    auto place = [&](QWidget* w) { return QRect(w->mapTo(s.window.get(), QPoint(0, 0)), w->size()); };
    // Rows in the order of the settings, each label left of its box; everything inside the window.
    const char* const rows[] = {"chkTransferLogFiles", "txtFtpServer", "txtUserName",     "txtPassword2",
                                "txtRemoteDir",        "cboTransferMode", "cboTimeOut", "cboRetries",
                                "chkPassiveTransfer"};
    int above = -1;
    for (const char* name : rows) {
      const QRect r = place(p->control(name));
      QVERIFY2(r.top() > above, name);
      above = r.bottom();
      if (QLabel* l = p->form->label(name)) QVERIFY2(place(l).right() < r.left(), name);
    }
    QVERIFY(place(p->cmdFtpTest).top() > above);
    QCOMPARE(place(p->control("txtFtpPort")).center().y(), place(p->control("txtFtpServer")).center().y());
    QVERIFY(place(p->control("txtFtpPort")).left() > place(p->control("txtFtpServer")).right());
    QCOMPARE(place(p->control("chkAnonymous")).center().y(), place(p->control("txtUserName")).center().y());
    QCOMPARE(place(p->control("chkHidePassword")).center().y(), place(p->control("txtPassword2")).center().y());
    const QRect window(QPoint(0, 0), s.window->size());
    for (QWidget* w : p->form->controls()) QVERIFY2(window.contains(place(w)), qPrintable(w->objectName()));
    QVERIFY(window.contains(place(p->cmdFtpTest)));

    const QString keep = qEnvironmentVariable("KESTROVA_SCREENSHOT");
    if (QGuiApplication::platformName() != u"xcb") return;
    // Pictures until one shows the pane painted: the user name's text colour in its box.
    QImage shot;
    QLineEdit* user = box(p, kUserNameBox);
    const QRect userBox = place(user);
    QTRY_VERIFY(
        (shot = s.window->screen()->grabWindow(s.window->winId()).toImage(), !shot.isNull() && [&] {
          for (int x = userBox.left() + 2; x < userBox.right() - 2; ++x)
            if (QColor(shot.pixel(QPoint(x, userBox.center().y()) * shot.devicePixelRatio())) ==
                user->palette().color(QPalette::Text))
              return true;
          return false;
        }()));
    if (!keep.isEmpty()) QVERIFY(shot.save(keep));
  }
};

}  // namespace kestrova

QTEST_MAIN(kestrova::WebTest)
#include "web_test.moc"
