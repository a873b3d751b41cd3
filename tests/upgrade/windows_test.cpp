// The windows of KestrovaUpg on the offscreen platform: captions, texts, and the progress steps and
// status texts they show while the real sequences run against the fake systemctl.
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QProgressBar>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include "db/create.h"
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

// Shows a sequence window and lets its sequence run to the end.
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
    const UpgStartUp start{"/opt/kestrova/", "8.23", {}, {}};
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
    StartWindow fix(UpgStartUp{"/opt/kestrova/", "9.02", {}, {"KestrovaSrv", "VexaLog"}});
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
        {{}, 1, "Kestrova: KestrovaUpg was started without a folder and found no installation in its own folder " + own +
                    "/ (no Kestrova.mdb). Give the installation's folder: KestrovaUpg /opt/kestrova\n\nNothing has been "
                    "changed.\n"},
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
    const qsizetype plan = out.indexOf("Kestrova Upgrade  9.02: The database of "), refusal = out.indexOf("Kestrova: The server program ");
    QVERIFY2(plan >= 0 && refusal > plan, qPrintable(out));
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

  void consoleWarningComesOnceAndNamesTheConsole() {
    ScriptedDialogs dialogs;
    showStartUpWarning(UpgStartUp{"/opt/kestrova/", "8.23", {}, {}}, dialogs);
    QVERIFY(dialogs.shown.isEmpty());
    showStartUpWarning(UpgStartUp{"/opt/kestrova/", "8.23", {{4711, "Kestrova"}}, {}}, dialogs);
    QCOMPARE(dialogs.shown.size(), 1);
    QCOMPARE(dialogs.shown[0].icon, DialogService::Icon::Critical);
    QCOMPARE(dialogs.shown[0].title, QString("Kestrova"));
    QCOMPARE(dialogs.shown[0].text, QString("Kestrova Console is running: Kestrova (process 4711).\n\nExit the Console "
                                            "now and\npress OK to continue..."));
  }

  // Centred once the layout has sized them, not as the 640 x 480 frame they have before.
  void windowsAreCentredOnTheScreenAtTheirOwnSize() {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const UpgStartUp start{"/opt/kestrova/", "8.23", {}, {}};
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
    QCOMPARE(dialogs.shown[0].text, QString("Error [5]  when stop the service"));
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
