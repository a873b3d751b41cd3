// The windows of KestrovaUpg on the offscreen platform: captions, texts, and the progress steps and
// status texts they show while the real sequences run against the fake systemctl.
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QProgressBar>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSignalSpy>
#include <QtTest>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <utility>

#include "db/create.h"
#include "db/database.h"
#include "db/migrate.h"
#include "fakes/scripted_dialogs.h"
#include "installation_fixture.h"
#include "legacy_fixture.h"
#include "support/test_paths.h"
#include "support/wait.h"
#include "upgrade/windows.h"

namespace kestrova {
namespace {

using Step = QPair<int, QString>;  // progress bar value and status line at a wait

// KestrovaUpg on the terminal: no display, the tests' stand-in service manager, and `home` as the
// program's own folder.
QProcessEnvironment terminalEnvironment(const QString& home) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
  env.insert("KESTROVA_HOME", home);
  env.insert("KESTROVA_SYSTEMCTL", QString::fromStdString(testSourceDir() + "/tools/fake-systemctl"));
  return env;
}

// The same, with its home and its configuration, cache and runtime folders in `own` (so a first-run
// notice of the machine's settings reaches no test).
QProcessEnvironment terminalEnvironmentOwning(const QString& home, const QString& own) {
  QProcessEnvironment env = terminalEnvironment(home);
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) env.insert(name, own);
  return env;
}

// An X display on 127.0.0.1 that refuses: its TCP port (6000 + the display's number) is bound here and
// never listened on, so nothing else can answer on it while this lives.
class RefusingDisplay {
 public:
  RefusingDisplay() {
    for (int number = 100; number < 1000 && name_.isEmpty(); ++number) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<std::uint16_t>(6000 + number));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        fd_ = fd;
        name_ = QString("127.0.0.1:%1").arg(number);
      } else {
        ::close(fd);
      }
    }
  }
  ~RefusingDisplay() {
    if (fd_ >= 0) ::close(fd_);
  }
  RefusingDisplay(const RefusingDisplay&) = delete;
  RefusingDisplay& operator=(const RefusingDisplay&) = delete;
  const QString& name() const { return name_; }

 private:
  int fd_{-1};
  QString name_;
};

// Every file under a folder with its bytes.
QMap<QString, QByteArray> contentsOf(const std::string& folder) {
  QMap<QString, QByteArray> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
    if (e.is_regular_file())
      files[QString::fromStdString(e.path().string())] = QByteArray::fromStdString(TempDir::readFile(e.path().string()));
  return files;
}

// Shows a sequence window and lets its sequence run to the end.
// A display that passes everything to the window's, and has the window looked at once a long step that
// reads a whole file shows its first share.
class LookingDisplay final : public SequenceDisplay {
 public:
  LookingDisplay(SequenceDisplay& window, std::function<void()> look) : window_(window), look_(std::move(look)) {}
  void progress(int step) override { window_.progress(step); }
  void status(const std::string& text) override {
    window_.status(text);
    looked_ = false;
  }
  void WaitMs(int ms) override { window_.WaitMs(ms); }
  void share(int percent) override {
    window_.share(percent);
    if (!std::exchange(looked_, true)) look_();
  }

 private:
  SequenceDisplay& window_;
  std::function<void()> look_;
  bool looked_{};
};

bool runWindow(SequenceWindow& window) {
  QSignalSpy ended(&window, &SequenceWindow::sequenceEnded);
  window.show();
  return ended.wait(20000);
}

}  // namespace

class UpgradeWindowsTest : public QObject {
  Q_OBJECT

 private slots:
  void startWindowOffersContinueAndExit() {
    const UpgStartUp start{"/opt/kestrova/", "8.23", {}, {}, {}, {}, {}};
    StartWindow window(start);
    QCOMPARE(window.windowTitle(), QString("Kestrova Upgrade  9.02"));
    QCOMPARE(window.cmdContinue->text(), QString("&Continue"));
    QCOMPARE(window.cmdExit->text(), QString("&Exit"));
    QVERIFY(window.lblText->text().contains("/opt/kestrova/"));
    QVERIFY(window.lblText->text().contains("from version 8.23 to 9.02"));

    window.show();
    QTest::mouseClick(window.cmdContinue, Qt::LeftButton);
    QCOMPARE(window.result(), int(QDialog::Accepted));

    StartWindow other(start);
    other.show();
    QTest::mouseClick(other.cmdExit, Qt::LeftButton);
    QCOMPARE(other.result(), int(QDialog::Rejected));

    // A fix release on a current database: its programs, and no migration.
    StartWindow fix(UpgStartUp{"/opt/kestrova/", "9.02", {}, {"KestrovaSrv", "VexaLog"}, {}, {}, {}});
    QVERIFY2(fix.lblText->text().contains("is current (9.02); the program files of Temp/ that differ from the "
                                          "installed ones replace them: KestrovaSrv, VexaLog."),
             qPrintable(fix.lblText->text()));
    QVERIFY(!fix.lblText->text().contains("database is upgraded"));
  }

  // The program itself: --help and -h print the usage text and exit 0, whatever the display.
  void helpPrintsTheUsageAndExitsZero() {
    for (const char* asked : {"--help", "-h"}) {
      QProcess upg;
      upg.start(QCoreApplication::applicationDirPath() + "/KestrovaUpg", {asked});
      QVERIFY(upg.waitForFinished(kWaitMs));
      QCOMPARE(upg.exitStatus(), QProcess::NormalExit);
      QCOMPARE(upg.exitCode(), 0);
      const QString out = QString::fromUtf8(upg.readAllStandardOutput());
      QVERIFY2(out.startsWith("usage: KestrovaUpg [FOLDER]\n"), qPrintable(out));
      QCOMPARE(QString::fromUtf8(upg.readAllStandardError()), QString());
    }
  }

  // The program refuses what it does not know with exit status 2, and without a folder names where it
  // looked; nothing is written to standard output.
  void refusesAnUnknownOptionAndNamesTheFolderItLookedIn() {
    TempDir home;
    const QString own = QString::fromStdString(home.path().string());
    const struct {
      QStringList args;
      int exitCode;
      QString said;
    } kCases[] = {
        {{"--bogus"}, 2, "KestrovaUpg: unknown option \"--bogus\"; nothing has been changed. See KestrovaUpg --help.\n"},
        {{"--version"}, 2, "KestrovaUpg: unknown option \"--version\"; nothing has been changed. See KestrovaUpg --help.\n"},
        {{own, "-x"}, 2, "KestrovaUpg: unknown option \"-x\"; nothing has been changed. See KestrovaUpg --help.\n"},
        {{}, 1, "KestrovaUpg: No folder was given, and the program's own folder " + own +
                    "/ holds no installation (no Kestrova.mdb). Give the installation's folder: KestrovaUpg /opt/kestrova"
                    "\nKestrovaUpg: Nothing has been changed.\n"},
    };
    for (const auto& c : kCases) {
      QProcess upg;
      upg.setProcessEnvironment(terminalEnvironment(own));
      upg.start(QCoreApplication::applicationDirPath() + "/KestrovaUpg", c.args);
      QVERIFY(upg.waitForFinished(kWaitMs));
      QCOMPARE(upg.exitCode(), c.exitCode);
      QCOMPARE(QString::fromUtf8(upg.readAllStandardError()), c.said);
      QCOMPARE(QString::fromUtf8(upg.readAllStandardOutput()), QString());
    }
  }

  // With a display that cannot be opened (an X display whose forwarding is gone, a Wayland socket that
  // is not there) KestrovaUpg says so and goes on in the terminal, never ending in Qt's abort; the same
  // on a platform whose windows no one sees (QT_QPA_PLATFORM=offscreen or minimal, without a display),
  // instead of waiting for ever on a window: the refusal of a folder without an installation on
  // standard error, and for an installation the plan on standard output and what stops it on standard
  // error. Nothing in the folder changes.
  void aDisplayThatCannotBeOpenedLeadsToTheTerminal() {
    RefusingDisplay x;
    QVERIFY(!x.name().isEmpty());
    TempDir own;
    for (const char* folder : {"config", "cache", "runtime"}) std::filesystem::create_directories(own.path() / folder);
    ::chmod(own.file("runtime").c_str(), 0700);
    testing::Installation inst;
    QVERIFY(createDatabase(inst.folder).ok());  // current, Temp/ empty, and no server program to register
    const QString folder = QString::fromStdString(inst.folder);
    const QString nowhere = QString::fromStdString(own.file("nowhere"));
    const struct {
      const char* variable;
      QString value;
      const char* problem;
    } kDisplays[] = {
        {"DISPLAY", x.name(), "could not be opened"},
        {"WAYLAND_DISPLAY", QString::fromStdString(own.file("runtime/wayland-gone")), "could not be opened"},
        {"QT_QPA_PLATFORM", "offscreen", "shows no window to anyone"},
        {"QT_QPA_PLATFORM", "minimal", "shows no window to anyone"},
    };
    for (const auto& d : kDisplays) {
      const QString said = QString("KestrovaUpg: the window system %1 (%2=%3); going on in the terminal.\n")
                               .arg(d.problem, d.variable, d.value);
      const struct {
        QString name, folder, out, err;
      } kCases[] = {
          {"a folder without an installation", nowhere, "",
           said + "KestrovaUpg: Cannot read the stored version of the database " + nowhere +
               "/Kestrova.mdb: [3024] Could not find file '" + nowhere +
               "/Kestrova.mdb'.\nKestrovaUpg: Nothing has been changed.\n"},
          {"an installation without its server program", folder,
           "KestrovaUpg: The database of " + folder +
               " is current (9.02) and Temp/ holds no other programs: the service is installed again.\n",
           said + "KestrovaUpg: The server program " + folder +
               "KestrovaSrv is missing or cannot be run.\nKestrovaUpg: Nothing has been changed.\n"},
      };
      for (const auto& c : kCases) {
        const QString trace = QString("%1=%2, %3").arg(d.variable, d.value, c.name);
        const auto before = contentsOf(inst.folder);
        QProcessEnvironment env = terminalEnvironment(QString::fromStdString(own.path().string()));
        env.insert(d.variable, d.value);
        env.insert("HOME", QString::fromStdString(own.path().string()));
        env.insert("XDG_CONFIG_HOME", QString::fromStdString(own.file("config")));
        env.insert("XDG_CACHE_HOME", QString::fromStdString(own.file("cache")));
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString(own.file("runtime")));
        QProcess upg;
        upg.setProcessEnvironment(env);
        upg.start(QCoreApplication::applicationDirPath() + "/KestrovaUpg", {c.folder});
        QVERIFY2(upg.waitForFinished(kWaitMs), qPrintable(trace));
        QVERIFY2(upg.exitStatus() == QProcess::NormalExit, qPrintable(trace + ": ended by a signal"));
        QCOMPARE(upg.exitCode(), 1);
        QCOMPARE(QString::fromUtf8(upg.readAllStandardError()), c.err);
        QCOMPARE(QString::fromUtf8(upg.readAllStandardOutput()), c.out);
        QVERIFY2(contentsOf(inst.folder) == before, qPrintable(trace + ": the folder changed"));
      }
    }
  }

  // Without a terminal both outputs may go to one file: the plan line comes before the refusal.
  void thePlanLineComesBeforeTheRefusalInOneFile() {
    testing::Installation inst;
    QVERIFY(createDatabase(inst.folder).ok());  // current, Temp/ empty, and no server program to register
    QProcess upg;
    upg.setProcessEnvironment(terminalEnvironment(QString::fromStdString(inst.folder)));
    upg.setProcessChannelMode(QProcess::MergedChannels);
    upg.start(QCoreApplication::applicationDirPath() + "/KestrovaUpg", {QString::fromStdString(inst.folder)});
    QVERIFY(upg.waitForFinished(kWaitMs));
    QCOMPARE(upg.exitCode(), 1);
    const QString out = QString::fromUtf8(upg.readAll());
    const qsizetype plan = out.indexOf("KestrovaUpg: The database of "), refusal = out.indexOf("KestrovaUpg: The server program ");
    QVERIFY2(plan >= 0 && refusal > plan, qPrintable(out));
  }

  // Every line that a run of the program writes to the terminal begins with "KestrovaUpg:", its
  // status lines and the paragraphs of its messages too: an upgrade whose migration fails (a column
  // that its step adds is there already) and that takes the way back, without a display; and one that
  // succeeds under QT_QPA_PLATFORM=offscreen without a display, whose windows no one would see, so it
  // says so and goes on in the terminal to the end.
  void everyLineOnTheTerminalIsKestrovaUpgs() {
    TempDir own;
    const struct {
      const char* name;
      const char* platform;   // $QT_QPA_PLATFORM; none when empty
      bool migrationFails;
      int serviceBefore;      // 0 not installed, 4 running
      int exitCode;
    } kCases[] = {
        {"the migration fails and the way back is taken", "", true, 4, 1},
        {"the upgrade succeeds on the offscreen platform", "offscreen", false, 0, 0},
    };
    for (const auto& c : kCases) {
      testing::Installation inst;
      QVERIFY(testing::makeLegacyDatabase(inst.folder, 8, 19, "8.19").ok());
      if (c.migrationFails) {
        auto db = Db::open(inst.folder);
        QVERIFY(db.ok());
        QVERIFY(db->exec("ALTER TABLE \"Settings_Mail_SMTP\" ADD COLUMN \"UseAuth\" INTEGER").ok());
      }
      inst.oldFiles();
      inst.newFiles();
      inst.service(c.serviceBefore);
      const std::uintmax_t databaseBytes = std::filesystem::file_size(inst.folder + "Kestrova.mdb");
      QProcessEnvironment env =
          terminalEnvironmentOwning(QString::fromStdString(inst.folder), QString::fromStdString(own.path().string()));
      if (*c.platform != '\0') env.insert("QT_QPA_PLATFORM", c.platform);
      QProcess upg;
      upg.setProcessEnvironment(env);
      upg.start(QCoreApplication::applicationDirPath() + "/KestrovaUpg", {QString::fromStdString(inst.folder)});
      QVERIFY2(upg.waitForFinished(kWaitMs), c.name);
      QVERIFY2(upg.exitStatus() == QProcess::NormalExit, c.name);
      QCOMPARE(upg.exitCode(), c.exitCode);

      const QString folder = QString::fromStdString(inst.folder);
      // The start-up's check of the whole database, and its reading of the logs for the room their indexes
      // need, are said before they begin.
      const QString checking =
          QString("KestrovaUpg: Checking the database (%1) ...\n")
              .arg(QString::fromStdString(sizeText(databaseBytes)));
      const QString plan = checking + "KestrovaUpg: Reckoning the room the upgrade needs ...\n" +
                           "KestrovaUpg: The installation in " + folder +
                           " is upgraded from version 8.19 to 9.02.\n";
      const QString copying = "KestrovaUpg: Copying program files...\nKestrovaUpg: Upgrading database...\n";
      QString out, err;
      if (c.migrationFails) {
        out = plan + "KestrovaUpg: Attempting to stop the service...\nKestrovaUpg: Attempting to uninstall the service...\n" +
              copying + "KestrovaUpg: Restoring the previous installation...\n"
              "KestrovaUpg: Attempting to install the service...\nKestrovaUpg: Attempting to start the service...\n"
              "KestrovaUpg: The previous installation was restored.\n";
        err = "KestrovaUpg: Error [3197]  when upgrade the database: duplicate column name: UseAuth\n"
              "KestrovaUpg: The previous installation was restored and its service installed again. The database was not "
              "changed (version 8.19).\n";
      } else {
        out = plan + copying +
              "KestrovaUpg: Attempting to install the service...\nKestrovaUpg: Attempting to start the service...\n"
              "KestrovaUpg: Kestrova upgraded successfully. The service is started.\n"
              "KestrovaUpg: program files replaced: Kestrova KestrovaSrv KestrovaDb VexaLog Readme.txt\n";
        err = "KestrovaUpg: the window system shows no window to anyone (QT_QPA_PLATFORM=offscreen); going on in the "
              "terminal.\n";
      }
      QCOMPARE(QString::fromUtf8(upg.readAllStandardOutput()), out);
      QCOMPARE(QString::fromUtf8(upg.readAllStandardError()), err);
      QCOMPARE(QString::fromStdString(readStoredVersion(inst.folder).valueOr("?")), QString(c.migrationFails ? "8.19" : "9.02"));
      QCOMPARE(QString::fromStdString(testing::releaseIn(inst.folder)), QString(c.migrationFails ? "old" : "new"));
      QCOMPARE(testing::leftovers(inst.folder), std::vector<std::string>{});
    }
  }

  // The tests' way to the program's windows on the offscreen platform stays open: with
  // KESTROVA_UNSEEN_WINDOWS=1 it shows them (the reinstall window runs its sequence, and the server
  // registers itself) and writes no line of its own to the terminal. It is ended then.
  void theTestsMayStillShowTheWindowsOffscreen() {
    TempDir own;
    testing::Installation inst;
    QVERIFY(createDatabase(inst.folder).ok());  // current, Temp/ empty: the reinstall
    inst.oldFiles();
    QProcessEnvironment env =
        terminalEnvironmentOwning(QString::fromStdString(inst.folder), QString::fromStdString(own.path().string()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("KESTROVA_UNSEEN_WINDOWS", "1");
    QProcess upg;
    upg.setProcessEnvironment(env);
    upg.start(QCoreApplication::applicationDirPath() + "/KestrovaUpg", {QString::fromStdString(inst.folder)});
    QTRY_VERIFY_WITH_TIMEOUT(!testing::Installation::read(inst.srvLog).empty(), kWaitMs);
    upg.kill();
    QVERIFY(upg.waitForFinished(kWaitMs));
    QCOMPARE(QString::fromUtf8(upg.readAllStandardOutput()), QString());
    const QString err = QString::fromUtf8(upg.readAllStandardError());
    QVERIFY2(!err.contains("KestrovaUpg:"), qPrintable(err));
    QCOMPARE(QString::fromStdString(testing::Installation::read(inst.srvLog)),
             QString("old -install_noMsg " + QString::fromStdString(inst.dir.file("inst")) + "\n"));
  }

  // Two KestrovaUpg on one installed folder, started together: the first holds the folder from its
  // start; here it is held in its first call of the service manager (the fake's hold). The second, on the
  // terminal or in its windows, is refused before it changes anything, in the words of another
  // KestrovaUpg, and asks the service manager nothing; the first then leaves the service as it would
  // alone (once stopped, removed, registered and started), or, ended while held, as it was.
  void aSecondKestrovaUpgOnTheFolderIsRefusedBeforeItChangesAnything() {
    const struct {
      const char* name;
      bool upgrade;            // an 8.19 installation with new programs in Temp/; else a current one
      bool firstInWindows;
      bool secondInWindows;
      bool firstCompletes;     // else it is ended while held
    } kCases[] = {
        {"the upgrade, both on the terminal", true, false, false, true},
        {"the upgrade, the second in its windows", true, false, true, false},
        {"the reinstall, both on the terminal", false, false, false, true},
        {"the reinstall, both in their windows", false, true, true, true},
    };
    const QString program = QCoreApplication::applicationDirPath() + "/KestrovaUpg";
    for (const auto& c : kCases) {
      TempDir own;
      testing::Installation inst;
      if (c.upgrade) {
        QVERIFY(testing::makeLegacyDatabase(inst.folder, 8, 19, "8.19").ok());
        inst.newFiles();
      } else {
        QVERIFY(createDatabase(inst.folder).ok());
      }
      inst.oldFiles();
      inst.service(4);
      const QString folder = QString::fromStdString(inst.folder);
      const std::string hold = inst.dir.file("hold");
      testing::Installation::write(hold, "");
      const auto environment = [&](bool inWindows) {
        QProcessEnvironment env = terminalEnvironmentOwning(folder, QString::fromStdString(own.path().string()));
        if (inWindows) {
          env.insert("QT_QPA_PLATFORM", "offscreen");
          env.insert("KESTROVA_UNSEEN_WINDOWS", "1");
        }
        return env;
      };
      QProcess first;
      QProcessEnvironment held = environment(c.firstInWindows);
      held.insert("FAKE_SYSTEMCTL_HOLD", QString::fromStdString(hold));
      first.setProcessEnvironment(held);
      first.start(program, {folder});
      QTRY_VERIFY2_WITH_TIMEOUT(std::filesystem::exists(hold + ".held"), c.name, kWaitMs);
      const std::string callsOfTheFirst = testing::Installation::read(inst.calls);

      QProcess second;
      second.setProcessEnvironment(environment(c.secondInWindows));
      second.start(program, {folder});
      const QString refusal = "KestrovaUpg: Another KestrovaUpg runs on " + folder + " (KestrovaUpg (process " +
                              QString::number(first.processId()) +
                              ")). Let it end, then start KestrovaUpg again.\nKestrovaUpg: Nothing has been changed.\n";
      // KestrovaUpg's lines on standard error (Qt's own messages of the windows apart).
      QString err;
      const auto said = [&] {
        err += QString::fromUtf8(second.readAllStandardError());
        QString lines;
        for (const QString& line : err.split('\n'))
          if (line.startsWith("KestrovaUpg:")) lines += line + "\n";
        return lines;
      };
      if (c.secondInWindows) {
        // Said on the terminal too; its box waits for OK, and it is ended then.
        QTRY_VERIFY2_WITH_TIMEOUT(said().size() >= refusal.size(), c.name, kWaitMs);
        second.kill();
        QVERIFY(second.waitForFinished(kWaitMs));
      } else {
        QVERIFY2(second.waitForFinished(kWaitMs), c.name);
        QCOMPARE(second.exitCode(), 1);
      }
      QCOMPARE(said(), refusal);
      QCOMPARE(QString::fromUtf8(second.readAllStandardOutput()), QString());
      QVERIFY2(testing::Installation::read(inst.calls) == callsOfTheFirst, "the second asked the service manager nothing");

      if (!c.firstCompletes) {
        first.kill();
        QVERIFY(first.waitForFinished(kWaitMs));
      }
      std::filesystem::remove(hold);
      if (!c.firstCompletes) {
        QCOMPARE(QString::fromStdString(testing::Installation::read(inst.calls)),
                 QString("show -p LoadState,ActiveState,SubState kestrova.service\n"));
        QVERIFY(std::filesystem::exists(inst.unitDir + "/kestrova.service"));
        QCOMPARE(QString::fromStdString(testing::Installation::read(inst.srvLog)), QString());
        continue;
      }
      // The service as the first leaves it: stopped, removed, registered again and started, once.
      const QString stopped = "show -p LoadState,ActiveState,SubState kestrova.service\nstop --no-block kestrova.service\n"
                              "stop kestrova.service\ndisable kestrova.service\ndaemon-reload\n";
      const QRegularExpression wholeRun(QRegularExpression::anchoredPattern(
          QRegularExpression::escape(stopped) + "(show -p LoadState kestrova\\.service\n)+" +
          QRegularExpression::escape("show -p LoadState,ActiveState,SubState kestrova.service\nstart --no-block "
                                     "kestrova.service\n")));
      if (c.firstInWindows) {
        // Its window then waits for Done: it is ended once the service is started.
        QTRY_VERIFY_WITH_TIMEOUT(
            wholeRun.match(QString::fromStdString(testing::Installation::read(inst.calls))).hasMatch(), kWaitMs);
        first.kill();
        QVERIFY(first.waitForFinished(kWaitMs));
      } else {
        QVERIFY2(first.waitForFinished(kWaitMs), c.name);
        QCOMPARE(first.exitCode(), 0);
        QVERIFY2(!std::filesystem::exists(inst.folder + "KestrovaUpg.lock"), "an ordinary end removes the lock");
      }
      const QString calls = QString::fromStdString(testing::Installation::read(inst.calls));
      QVERIFY2(wholeRun.match(calls).hasMatch(), qPrintable(calls));
      QCOMPARE(QString::fromStdString(testing::Installation::read(inst.srvLog)),
               QString("%1 -install_noMsg %2\n").arg(c.upgrade ? "new" : "old", QString::fromStdString(inst.dir.file("inst"))));
      QVERIFY(std::filesystem::exists(inst.unitDir + "/kestrova.service"));
    }
  }

  // The window system goes away while a sequence runs (the X server ends, as with a dropped ssh -X): the
  // sequence goes on in the terminal to its end, saying so and each status from the one it was at, and
  // the program ends as on the terminal, instead of where Qt would end it (exit status 1, a folder as a
  // kill leaves it). The reinstall is held in its first call of the service manager while the X server
  // is ended.
  void aWindowSystemThatGoesAwayLeavesTheSequenceToTheTerminal() {
    const QString xvfb = QStandardPaths::findExecutable("Xvfb");
    if (xvfb.isEmpty()) QSKIP("Xvfb is missing (scripts/packages/gui.txt lists it)");
    TempDir own;
    for (const char* folder : {"config", "cache", "runtime"}) std::filesystem::create_directories(own.path() / folder);
    ::chmod(own.file("runtime").c_str(), 0700);
    QProcessEnvironment ownFolders = QProcessEnvironment::systemEnvironment();
    ownFolders.insert("HOME", QString::fromStdString(own.path().string()));
    ownFolders.insert("XDG_CONFIG_HOME", QString::fromStdString(own.file("config")));
    ownFolders.insert("XDG_CACHE_HOME", QString::fromStdString(own.file("cache")));
    ownFolders.insert("XDG_RUNTIME_DIR", QString::fromStdString(own.file("runtime")));
    QProcess server;
    server.setProcessEnvironment(ownFolders);
    server.start(xvfb, {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "800x600x24"});
    QString number;
    QTRY_VERIFY_WITH_TIMEOUT((number += QString::fromUtf8(server.readAllStandardOutput())).contains('\n'), kWaitMs);

    testing::Installation inst;
    QVERIFY(createDatabase(inst.folder).ok());  // current, Temp/ empty: the reinstall
    inst.oldFiles();
    inst.service(4);
    const QString folder = QString::fromStdString(inst.folder);
    const std::string hold = inst.dir.file("hold");
    testing::Installation::write(hold, "");
    QProcessEnvironment env = terminalEnvironment(folder);
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
      env.insert(name, ownFolders.value(name));
    env.insert("DISPLAY", ":" + number.trimmed());
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("FAKE_SYSTEMCTL_HOLD", QString::fromStdString(hold));
    QProcess upg;
    upg.setProcessEnvironment(env);
    upg.start(QCoreApplication::applicationDirPath() + "/KestrovaUpg", {folder});
    QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::exists(hold + ".held"), kWaitMs);

    server.terminate();
    QVERIFY(server.waitForFinished(kWaitMs));
    QString err;
    const QString lost = "KestrovaUpg: the window system went away (The X11 connection broke";
    QTRY_VERIFY_WITH_TIMEOUT((err += QString::fromUtf8(upg.readAllStandardError())).contains(lost), kWaitMs);
    std::filesystem::remove(hold);
    QVERIFY(upg.waitForFinished(kWaitMs));
    err += QString::fromUtf8(upg.readAllStandardError());

    QCOMPARE(upg.exitStatus(), QProcess::NormalExit);
    QCOMPARE(upg.exitCode(), 0);
    QStringList ours;
    for (const QString& line : err.split('\n'))
      if (line.startsWith("KestrovaUpg:")) ours.append(line);
    QCOMPARE(ours.size(), 1);
    QVERIFY2(ours[0].startsWith(lost) &&
                 ours[0].endsWith("Did the X11 server die?); the installation of the service goes on in the terminal."),
             qPrintable(ours[0]));
    // docs/install.md gives the line as printed: its words around Qt's, which vary with what broke.
    QFile guide(QString::fromStdString(testSourceDir() + "/docs/install.md"));
    QVERIFY(guide.open(QIODevice::ReadOnly));
    const QString said = QString::fromUtf8(guide.readAll()).simplified();
    const QString before = ours[0].mid(QString("KestrovaUpg: ").size()).section('(', 0, 0) + "(";
    const QString after = "); " + ours[0].section("); ", -1);
    QVERIFY2(said.contains("\"" + before + "The X11 connection broke: I/O error (code 1)); the upgrade goes on in the terminal.\""),
             qPrintable(before));
    QVERIFY2(said.contains("\"... " + after.mid(3) + "\""), qPrintable(after));
    QCOMPARE(QString::fromUtf8(upg.readAllStandardOutput()),
             QString("KestrovaUpg: Attempting to stop the service...\nKestrovaUpg: Attempting to uninstall the service...\n"
                     "KestrovaUpg: Attempting to install the service...\nKestrovaUpg: Attempting to start the service...\n"
                     "KestrovaUpg: The Kestrova Service started successfully.\nKestrovaUpg: program files replaced: none\n"));
    const QString calls = QString::fromStdString(testing::Installation::read(inst.calls));
    QVERIFY2(calls.endsWith("show -p LoadState,ActiveState,SubState kestrova.service\nstart --no-block kestrova.service\n"),
             qPrintable(calls));
    QCOMPARE(QString::fromStdString(testing::Installation::read(inst.srvLog)),
             "old -install_noMsg " + QString::fromStdString(inst.dir.file("inst")) + "\n");
    QVERIFY2(!std::filesystem::exists(inst.folder + "KestrovaUpg.lock"), "an ordinary end removes the lock");
  }

  void aWarningAtTheEndIsShownAndTheWindowEndsDone() {
    ScriptedDialogs dialogs;
    SequenceWindow window(
        SequenceWindow::Kind::Upgrade, [](SequenceDisplay&) { return SequenceResult{true, {}, "7 of the 19 log indexes"}; },
        dialogs, [](int) {});
    QVERIFY(runWindow(window));
    QCOMPARE(dialogs.shown.size(), 1);
    QCOMPARE(dialogs.shown[0].icon, DialogService::Icon::Warning);
    QCOMPARE(dialogs.shown[0].text, QString("7 of the 19 log indexes"));
    QCOMPARE(window.cmdOK->text(), QString("&Done"));
  }

  // The warning at the end of a fix release whose log indexes could not all be made stays whole in the
  // status line after its box: the line wraps and the window grows, nothing is clipped.
  void aLongWarningStaysWholeInTheStatusLine() {
    const std::string warning =
        "Kestrova upgraded. The service is started, but 7 of the 19 log indexes could not be made (database or disk "
        "is full): LogFiles_Event_NodeName_NoCase, LogFiles_Event_Message_NoCase, LogFiles_Event_EventSource_NoCase, "
        "LogFiles_Alarm_Receiver_NoCase, LogFiles_Alarm_Message_NoCase, LogFiles_ReqAck_Receiver_NoCase, "
        "LogFiles_ReqAck_AckInfo_NoCase. The server makes the indexes it lacks at its start, and runs without them "
        "while it cannot (its event log says so): until then the log views and the log pages are slower. Free space "
        "in /opt/kestrova/ and restart the service (systemctl restart kestrova) to have them made.";
    ScriptedDialogs dialogs;
    SequenceWindow window(
        SequenceWindow::Kind::Upgrade,
        [&](SequenceDisplay& d) {
          d.status("Copying program files...");
          d.status(warning);
          return SequenceResult{true, {}, warning};
        },
        dialogs, [](int) {});
    QVERIFY(runWindow(window));
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QCOMPARE(dialogs.shown.size(), 1);
    QCOMPARE(window.lblInfo->text(), QString::fromStdString(warning));
    QVERIFY(window.lblInfo->wordWrap());
    const QRect label = window.lblInfo->geometry();
    QVERIFY2(label.height() >= window.lblInfo->heightForWidth(label.width()),
             qPrintable(QString("%1 px high, the text needs %2").arg(label.height()).arg(window.lblInfo->heightForWidth(label.width()))));
    QVERIFY2(window.rect().contains(label), "the status line lies inside the window");
    QVERIFY(window.height() <= QGuiApplication::primaryScreen()->availableGeometry().height());
  }

  void consoleWarningComesOnceAndNamesTheConsole() {
    ScriptedDialogs dialogs;
    showStartUpWarning(UpgStartUp{"/opt/kestrova/", "8.23", {}, {}, {}, {}, {}}, dialogs);
    QVERIFY(dialogs.shown.isEmpty());
    showStartUpWarning(UpgStartUp{"/opt/kestrova/", "8.23", {{4711, "Kestrova"}}, {}, {}, {}, {}}, dialogs);
    QCOMPARE(dialogs.shown.size(), 1);
    QCOMPARE(dialogs.shown[0].icon, DialogService::Icon::Critical);
    QCOMPARE(dialogs.shown[0].title, QString("Kestrova"));
    QCOMPARE(dialogs.shown[0].text, QString("Kestrova Console is running: Kestrova (process 4711).\n\nExit the Console "
                                            "now and\npress OK to continue..."));
  }

  // Centred once the layout has sized them, not as the 640 x 480 frame they have before.
  void windowsAreCentredOnTheScreenAtTheirOwnSize() {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const UpgStartUp start{"/opt/kestrova/", "8.23", {}, {}, {}, {}, {}};
    StartWindow startWindow(start);
    ScriptedDialogs dialogs;
    SequenceWindow sequence(
        SequenceWindow::Kind::Upgrade, [](SequenceDisplay&) { return SequenceResult{true, {}}; }, dialogs,
        [](int) {});
    for (QDialog* window : {static_cast<QDialog*>(&startWindow), static_cast<QDialog*>(&sequence)}) {
      window->show();
      QVERIFY(QTest::qWaitForWindowExposed(window));
      const QPoint offset = window->frameGeometry().center() - screen.center();
      QVERIFY2(offset.manhattanLength() <= 2, qPrintable(QString("%1 off the centre by %2,%3")
                                                             .arg(window->objectName())
                                                             .arg(offset.x())
                                                             .arg(offset.y())));
      window->hide();
    }
  }

  void upgradeWindowShowsEveryStep() {
    testing::Installation inst;
    QVERIFY(testing::makeLegacyDatabase(inst.folder, 8, 23, "8.23").ok());
    inst.oldFiles();
    inst.newFiles();
    inst.service(4);
    UpgStartUp start = inst.startUpAs("8.23");
    ScriptedDialogs dialogs;
    QList<Step> seen;
    SequenceWindow* self = nullptr;
    SequenceWindow window(
        SequenceWindow::Kind::Upgrade, [&](SequenceDisplay& d) { return runUpgrade(start, inst.tools, d); }, dialogs,
        [&](int) {
          seen.append({self->pgbUpgrade->value(), self->lblInfo->text()});
          inst.runner.settle();
        });
    self = &window;

    QCOMPARE(window.windowTitle(), QString("Upgrade in Progress"));
    QCOMPARE(window.lblInfo->text(), QString("Info"));
    QCOMPARE(window.pgbUpgrade->minimum(), 0);
    QCOMPARE(window.pgbUpgrade->maximum(), 11);
    QCOMPARE(window.cmdOK->text(), QString("&Done"));
    QVERIFY(!window.cmdOK->isEnabled());

    QVERIFY(runWindow(window));

    const QString copying = "Copying program files...";
    const QList<Step> expected = {
        {1, "Attempting to stop the service..."}, {2, "Attempting to uninstall the service..."},
        {3, copying}, {4, copying}, {5, copying}, {6, copying},
        {7, "Upgrading database..."},
        {9, "Attempting to install the service..."}, {9, "Attempting to install the service..."},
        {10, "Attempting to start the service..."},
    };
    QCOMPARE(seen, expected);
    QCOMPARE(window.pgbUpgrade->value(), 11);
    QCOMPARE(window.lblInfo->text(), QString("Kestrova upgraded successfully. The service is started."));
    QVERIFY(dialogs.shown.isEmpty());
    QCOMPARE(window.cmdOK->text(), QString("&Done"));
    QVERIFY(window.cmdOK->isEnabled());
    QTest::mouseClick(window.cmdOK, Qt::LeftButton);
    QVERIFY(!window.isVisible());
  }

  // The sequence runs off the window's thread: while each long step of a way back runs (the migration,
  // the check of the copy, its restore, the writing of the restored pages into the file), the window's
  // thread is free and the window shows that step. An 8.00 installation whose migration fails at step 26
  // takes the way back and restores its copy.
  void theWindowShowsEachLongStepOfTheWayBack() {
    testing::Installation inst;
    QVERIFY(testing::makeLegacyDatabase(inst.folder, 8, 0, "8.00").ok());
    QVERIFY(testing::addLogRows(inst.folder + "Kestrova.mdb", 500));
    inst.oldFiles();
    inst.newFiles();
    inst.service(4);
    UpgStartUp start = inst.startUpAs("8.00");
    ScriptedDialogs dialogs;
    QList<Step> seen;
    SequenceWindow* self = nullptr;
    // What the window shows, read on its own thread while the sequence's thread waits for it.
    const auto look = [&] {
      QVERIFY(QMetaObject::invokeMethod(
          self, [&] { seen.append({self->pgbUpgrade->value(), self->lblInfo->text()}); },
          Qt::BlockingQueuedConnection));
    };
    int lookedAtStep = 0;
    inst.tools.migrationHooks.beforeWork = [&](int step, std::string_view) -> Result<void> {
      if (step == 20 && std::exchange(lookedAtStep, step) != step) look();
      return step == 26 ? makeError(kErrDatabase, "injected failure") : Result<void>{};
    };
    inst.tools.killedBefore = [&](std::string_view change) {
      if (change == "restore database") look();
      return false;
    };
    QStringList atWaits;   // what the window shows while the sequence waits
    SequenceWindow window(
        SequenceWindow::Kind::Upgrade,
        [&](SequenceDisplay& d) {
          LookingDisplay looking(d, look);
          return runUpgrade(start, inst.tools, looking);
        },
        dialogs, [&](int) {
          atWaits.append(self->lblInfo->text());
          inst.runner.settle();
        });
    self = &window;

    QVERIFY(runWindow(window));

    const QString copy = QString::fromStdString(inst.folder + "Kestrova.mdb.pre-8.00");
    const QString size =
        QString("(%1) ...").arg(QString::fromStdString(sizeText(std::filesystem::file_size(copy.toStdString()))));
    QCOMPARE(seen.size(), 5);
    QCOMPARE(seen[0], Step(7, "Upgrading database..."));
    QCOMPARE(seen[1], Step(7, "Checking the copy of the database " + size));
    // The check and the restore read the whole copy, and the restored pages are then written from the
    // -wal into the file: the window shows how far each has come.
    QVERIFY2(seen[2].second.startsWith("Checking the copy of the database " + size + " "), qPrintable(seen[2].second));
    QVERIFY2(seen[3].second.startsWith("Restoring the database from its copy " + size + " "), qPrintable(seen[3].second));
    QVERIFY2(seen[4].second.startsWith("Writing the restored database " + size + " "), qPrintable(seen[4].second));
    for (const Step& step : {seen[2], seen[3], seen[4]}) QVERIFY2(step.second.endsWith("%"), qPrintable(step.second));
    QCOMPARE(dialogs.shown.size(), 1);
    QVERIFY2(dialogs.shown[0].text.contains("The database is as it was before the upgrade (version 8.00)"),
             qPrintable(dialogs.shown[0].text));
    QCOMPARE(window.lblInfo->text(), QString("The previous installation was restored."));
    // After the restore the old server registers the service again, which takes seconds: the window
    // shows that step, not the restore's last share.
    QVERIFY2(atWaits.contains("Attempting to install the service..."), qPrintable(atWaits.join(" | ")));
  }

  // The start-up runs off the window's thread: its window shows what it says while it runs, and closes
  // with its result once it has ended.
  void theStartUpWindowShowsWhatTheStartUpDoesWhileItRuns() {
    QString shown;
    StartUpWindow* self = nullptr;
    StartUpWindow window([&](StartUpProbe& probe) -> Result<UpgStartUp> {
      probe.say("Checking the copy of the database (1.4 GB) ...");
      probe.share(37);
      QMetaObject::invokeMethod(self, [&] { shown = self->lblInfo->text(); }, Qt::BlockingQueuedConnection);
      return Error{kErrDatabase, "refused at the start"};
    });
    self = &window;
    QCOMPARE(window.windowTitle(), QString("Kestrova Upgrade  9.02"));
    QCOMPARE(window.lblInfo->text(), QString("Looking at the installation ..."));

    const Result<UpgStartUp> found = window.run();

    QCOMPARE(shown, QString("Checking the copy of the database (1.4 GB) ... 37%"));
    QVERIFY(!found.ok());
    QCOMPARE(QString::fromStdString(found.error().description), QString("refused at the start"));
    QVERIFY(!window.isVisible());
  }

  void reinstallWindowReportsAFailureAndOffersExit() {
    testing::Installation inst;
    inst.oldFiles();
    inst.service(4);
    ::setenv("FAKE_SYSTEMCTL_FAIL", "stop", 1);
    ScriptedDialogs dialogs;
    const UpgStartUp start = inst.startUpAs("9.02");
    SequenceWindow window(
        SequenceWindow::Kind::Reinstall, [&](SequenceDisplay& d) { return runReinstall(start, inst.tools, d); },
        dialogs, [&](int) { inst.runner.settle(); });

    QCOMPARE(window.windowTitle(), QString("Service Installation"));
    QCOMPARE(window.pgbUpgrade->maximum(), 6);

    QVERIFY(runWindow(window));

    QCOMPARE(dialogs.shown.size(), 1);
    QCOMPARE(dialogs.shown[0].title, QString("Kestrova"));
    QCOMPARE(dialogs.shown[0].text, QString("Error [5]  when stop the service: " +
                                            QString::fromStdString(inst.sc.command()) +
                                            " stop --no-block kestrova.service failed with exit status 5."));
    QCOMPARE(window.pgbUpgrade->value(), 1);
    QCOMPARE(window.lblInfo->text(), QString("Attempting to stop the service..."));
    QCOMPARE(window.cmdOK->text(), QString("Exit"));
    QVERIFY(window.cmdOK->isEnabled());
  }

  void reinstallWindowShowsEveryStep() {
    testing::Installation inst;
    inst.oldFiles();
    inst.service(1);
    ScriptedDialogs dialogs;
    QList<Step> seen;
    const UpgStartUp start = inst.startUpAs("9.02");
    SequenceWindow* self = nullptr;
    SequenceWindow window(
        SequenceWindow::Kind::Reinstall, [&](SequenceDisplay& d) { return runReinstall(start, inst.tools, d); },
        dialogs, [&](int) {
          seen.append({self->pgbUpgrade->value(), self->lblInfo->text()});
          inst.runner.settle();
        });
    self = &window;

    QVERIFY(runWindow(window));

    const QList<Step> expected = {
        {2, "Attempting to uninstall the service..."},
        {4, "Attempting to install the service..."}, {4, "Attempting to install the service..."},
        {5, "Attempting to start the service..."},
    };
    QCOMPARE(seen, expected);
    QCOMPARE(window.pgbUpgrade->value(), 6);
    QCOMPARE(window.lblInfo->text(), QString("The Kestrova Service started successfully."));
    QVERIFY(dialogs.shown.isEmpty());
    QVERIFY(window.cmdOK->isEnabled());
  }
};

}  // namespace kestrova

QTEST_MAIN(kestrova::UpgradeWindowsTest)
#include "windows_test.moc"
