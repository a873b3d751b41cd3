// The real dialog service on the offscreen platform: the boxes it shows, the answer of the button
// pressed (Enter takes the preset, Escape No or Cancel), a notice that leaves its window usable, the
// save-file dialog, and the opener handing a path to xdg-open as one argument.
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>

#include "platform/desktop/desktop_dialogs.h"

namespace kestrova {
namespace {

using Answer = DialogService::Answer;
using Buttons = DialogService::Buttons;

// Runs `act` on the modal box or dialog as soon as it is up (bounded: 5 s).
template <class W>
void whenUp(QObject* context, std::function<void(W*)> act, int triesLeft = 500) {
  // A modal call blocks its caller, so this is called before it and the timer fires in the
  // dialog's own event loop. Each miss starts another 10 ms shot with one try less, 500 times 10
  // ms in all. The captures are copies because this function has returned by the time the timer
  // fires.
  QTimer::singleShot(10, context, [=] {
    if (auto* w = qobject_cast<W*>(QApplication::activeModalWidget())) act(w);
    else if (triesLeft > 0) whenUp<W>(context, act, triesLeft - 1);
  });
}

}  // namespace

// Qt Test runs each private slot as a test. Those that open a modal dialog arm whenUp first, make
// the blocking call, then check what the act noted in the slot's locals.
class DesktopDialogsTest : public QObject {
  Q_OBJECT

 private slots:
  void messageShowsOneOkButton() {
    DesktopDialogs dialogs;
    QString seen;
    whenUp<QMessageBox>(this, [&](QMessageBox* box) {
      // Title, text, icon and buttons are joined into one string, so a single comparison after the
      // call covers them all.
      seen = box->windowTitle() + "|" + box->text() + "|" + QString::number(box->icon()) + "|" +
             QString::number(box->standardButtons());
      // Pressing Ok ends the modal run, which lets message() return.
      box->button(QMessageBox::Ok)->click();
    });
    dialogs.message(DialogService::Icon::Critical, "Kestrova", "Error when updating the record.");
    QCOMPARE(seen, "Kestrova|Error when updating the record.|" + QString::number(QMessageBox::Critical) + "|" +
                       QString::number(QMessageBox::Ok));
  }

  // A box with a short text is still as wide as its title bar needs, so the window manager shows the
  // title; so is a question.
  void boxesAreAtLeastAsWideAsTheirTitle() {
    struct Case {
      const char* name;
      const char* title;
      const char* text;
      bool question;
    };
    const Case cases[] = {
        {"a short text under the product's title", "Kestrova", "Error", false},
        {"a long title", "Kestrova_GetTheWindowsDirectory", "Error: WinPath=", false},
        {"a question", "Kestrova", "Remove?", true},
    };
    DesktopDialogs dialogs;
    for (const Case& c : cases) {
      // If the act never ran, needed would stay -1 and fail the first check below; the second
      // alone would pass, as 0 >= -1.
      int width = 0, needed = -1;
      whenUp<QMessageBox>(this, [&](QMessageBox* box) {
        width = box->width();
        needed = titleBarWidth(*box);
        // Escape closes both kinds of box: it stands for the sole Ok of a message and for No in a
        // question, whose answer is not looked at here.
        QTest::keyClick(box, Qt::Key_Escape);
      });
      if (c.question) (void)dialogs.ask(DialogService::Icon::Question, c.title, c.text, Buttons::YesNo, Answer::No);
      else dialogs.message(DialogService::Icon::Critical, c.title, c.text);
      // The needed width has to exceed the bare title text, or the comparison after it would prove
      // little.
      QVERIFY2(needed > QFontMetrics(QApplication::font()).horizontalAdvance(c.title), c.name);
      QVERIFY2(width >= needed, qPrintable(QStringLiteral("%1: %2 < %3").arg(c.name).arg(width).arg(needed)));
    }
  }

  void questionsAnswerTheButtonPressed() {
    struct Case {
      const char* name;
      Buttons buttons;
      Answer preset;
      std::function<void(QMessageBox*)> press;
      Answer expected;
    };
    // Both helpers return a function that holds its button or key by value, since the parameter is
    // gone when the box comes up.
    auto click = [](QMessageBox::StandardButton b) { return [b](QMessageBox* box) { box->button(b)->click(); }; };
    auto key = [](Qt::Key k) { return [k](QMessageBox* box) { QTest::keyClick(box, k); }; };
    // In the rows for No, Cancel and Escape the preset differs from the expected answer, so a
    // service that just returned the preset would fail them.
    const QList<Case> cases = {
        {"Yes pressed", Buttons::YesNo, Answer::Yes, click(QMessageBox::Yes), Answer::Yes},
        {"No pressed", Buttons::YesNo, Answer::Yes, click(QMessageBox::No), Answer::No},
        {"Enter takes the preset No", Buttons::YesNo, Answer::No, key(Qt::Key_Return), Answer::No},
        {"Enter takes the preset Yes", Buttons::YesNo, Answer::Yes, key(Qt::Key_Return), Answer::Yes},
        {"Escape without Cancel answers No", Buttons::YesNo, Answer::Yes, key(Qt::Key_Escape), Answer::No},
        {"Escape with Cancel answers Cancel", Buttons::YesNoCancel, Answer::Yes, key(Qt::Key_Escape), Answer::Cancel},
        {"Cancel pressed", Buttons::YesNoCancel, Answer::No, click(QMessageBox::Cancel), Answer::Cancel},
        {"a Cancel preset without Cancel takes No", Buttons::YesNo, Answer::Cancel, key(Qt::Key_Return), Answer::No},
    };
    DesktopDialogs dialogs;
    for (const Case& c : cases) {
      QMessageBox::StandardButtons offered;
      whenUp<QMessageBox>(this, [&](QMessageBox* box) {
        offered = box->standardButtons();
        c.press(box);
      });
      const Answer a = dialogs.ask(DialogService::Icon::Question, "Kestrova", "Remove the group?", c.buttons, c.preset);
      QVERIFY2(a == c.expected, c.name);
      // The buttons must match exactly: a Cancel offered with YesNo fails as much as one lacking
      // with YesNoCancel.
      const QMessageBox::StandardButtons want =
          c.buttons == Buttons::YesNoCancel ? QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel
                                            : QMessageBox::Yes | QMessageBox::No;
      QVERIFY2(offered == want, c.name);
    }
  }

  // A notice leaves its window usable: no modal widget while it is open; once it is closed `closed`
  // runs and the box goes.
  void aNoticeLeavesTheWindowUsableAndSaysWhenItIsClosed() {
    QWidget window;
    window.show();
    DesktopDialogs dialogs(&window);
    int closed = 0;
    // Unlike message(), this returns while the box is still open, so no whenUp is needed and the
    // test acts on the box directly.
    dialogs.notice(DialogService::Icon::Critical, "Kestrova", "Login Failed: Connection Refused", [&] { ++closed; });
    // Finding the box among the window's children also shows that it belongs to that window. The
    // QPointer turns null when the box is destroyed, which the last check relies on.
    QPointer<QMessageBox> box = window.findChild<QMessageBox*>();
    QVERIFY(box != nullptr);
    QTRY_VERIFY(box->isVisible());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QCOMPARE(box->windowModality(), Qt::NonModal);
    QCOMPARE(box->windowTitle() + "|" + box->text(), QString("Kestrova|Login Failed: Connection Refused"));
    QVERIFY(box->width() >= titleBarWidth(*box));
    QCOMPARE(closed, 0);
    box->button(QMessageBox::Ok)->click();
    // Checked without waiting: `closed` has to run during the click, and once only.
    QCOMPARE(closed, 1);
    // The box may be deleted later from the event loop, so this check keeps events running until
    // it is gone.
    QTRY_VERIFY(box.isNull());
  }

  void saveFileNameGivesTheChosenPathOrNothing() {
    QTemporaryDir dir;
    const QString chosen = dir.filePath("export.txt");
    DesktopDialogs dialogs;
    whenUp<QFileDialog>(this, [&](QFileDialog* d) {
      // The chosen name differs from the proposed events.txt, so returning the proposal would
      // fail.
      d->selectFile(chosen);
      // QFileDialog::accept() is protected, so it is called by name through the meta-object.
      QMetaObject::invokeMethod(d, "accept");
    });
    QCOMPARE(dialogs.saveFileName("Export", dir.filePath("events.txt"), "Text files (*.txt)"), chosen);

    whenUp<QFileDialog>(this, [](QFileDialog* d) { d->reject(); });
    QCOMPARE(dialogs.saveFileName("Export", dir.path(), "Text files (*.txt)"), QString());
  }

  // The opener hands the path to xdg-open as one argument, without a shell.
  void openerStartsXdgOpenWithThePath() {
    QTemporaryDir bin;
    const QString record = bin.filePath("args");
    QFile script(bin.filePath("xdg-open"));
    QVERIFY(script.open(QIODevice::WriteOnly));
    // The script writes one argument a line to a .tmp file and then renames it, so the record
    // exists only once it is complete. arg() fills in all three places of %1.
    script.write(QString("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '%1.tmp' && mv '%1.tmp' '%1'\n")
                     .arg(record)
                     .toUtf8());
    script.close();
    // A newly written file has no execute permission, and without it the search through PATH would
    // pass over the script.
    script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    // The folder goes in front so that this xdg-open is found first; the old entries stay because
    // the script itself needs mv.
    qputenv("PATH", bin.path().toUtf8() + ":" + path);
    DesktopDialogs dialogs;
    dialogs.openExternally("/opt/kestrova/Getting Started; rm -rf x.pdf");
    // PATH is restored before the checks, since a failing check returns from the slot at once. The
    // program already started keeps its own copy of the environment.
    qputenv("PATH", path);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 10000);
    QFile args(record);
    QVERIFY(args.open(QIODevice::ReadOnly));
    // One line means one argument. Split at the blanks, the path would give five lines, and a
    // shell would have taken the semicolon as the end of a command.
    QCOMPARE(args.readAll(), QByteArray("/opt/kestrova/Getting Started; rm -rf x.pdf\n"));
  }
};

}  // namespace kestrova

// Supplies main() with the application object that widgets need. The moc include has to come after
// the class, whose full definition it uses.
QTEST_MAIN(kestrova::DesktopDialogsTest)
#include "dialogs_test.moc"
