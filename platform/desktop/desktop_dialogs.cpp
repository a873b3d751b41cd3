/*
 * Answers the program's dialog requests with Qt's own boxes. boxIcon and boxButton turn the
 * service's enums into QMessageBox's. message and ask build a box on the stack, widen it to its
 * title and block in exec(), while notice puts one on the heap, shows it and returns. The parent
 * and the start folder are the shared state, read at each call, so a change applies from the next
 * dialog on.
 */
#include "platform/desktop/desktop_dialogs.h"

#include <QDialog>
#include <QFileDialog>
#include <QGridLayout>
#include <QMessageBox>

namespace kestrova {
namespace {

QMessageBox::Icon boxIcon(DialogService::Icon icon) {
  switch (icon) {
    case DialogService::Icon::None: return QMessageBox::NoIcon;
    case DialogService::Icon::Information: return QMessageBox::Information;
    case DialogService::Icon::Warning: return QMessageBox::Warning;
    case DialogService::Icon::Critical: return QMessageBox::Critical;
    case DialogService::Icon::Question: return QMessageBox::Question;
  }
  // Reached only by a value outside the enumerators; with no default case above, a compiler can
  // warn when an enumerator is added and not handled.
  return QMessageBox::NoIcon;
}

QMessageBox::StandardButton boxButton(DialogService::Answer answer) {
  switch (answer) {
    case DialogService::Answer::Yes: return QMessageBox::Yes;
    case DialogService::Answer::No: return QMessageBox::No;
    case DialogService::Answer::Cancel: return QMessageBox::Cancel;
  }
  return QMessageBox::No;
}

// The box grows to the width of its title bar: a spacer as wide as that under its contents (the box
// takes the width its layout needs when it is shown).
void widenToTitle(QMessageBox& box) {
  // A layout that is not a grid gives null here, and the box keeps its own width. The spacer takes
  // a new row after the last and spans all columns, so it widens the box without adding height of
  // its own; the layout owns it.
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
    grid->addItem(new QSpacerItem(titleBarWidth(box), 0, QSizePolicy::Fixed, QSizePolicy::Fixed), grid->rowCount(), 0,
                  1, grid->columnCount());
}

int execWithTitle(QMessageBox& box) {
  widenToTitle(box);
  return box.exec();
}

// Room beside the title for the bar's icon and its three buttons, in lines of the title's height.
constexpr int kTitleBarRoomLines = 8;

}  // namespace

int titleBarWidth(const QWidget& window) {
  QFont font = window.font();
  font.setBold(true);
  const QFontMetrics metrics(font);
  // A bold title 200 pixels wide in a font 16 high needs 200 + 8 * 16 = 328 pixels.
  return metrics.horizontalAdvance(window.windowTitle()) + kTitleBarRoomLines * metrics.height();
}

void DesktopDialogs::message(Icon icon, const QString& title, const QString& text) {
  QMessageBox box(boxIcon(icon), title, text, QMessageBox::Ok, parent_);
  execWithTitle(box);
}

void DesktopDialogs::notice(Icon icon, const QString& title, const QString& text, std::function<void()> closed) {
  auto* box = new QMessageBox(boxIcon(icon), title, text, QMessageBox::Ok, parent_);
  // The box outlives this call: it deletes itself when closed, or goes with its parent if that is
  // destroyed first.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::NonModal);
  // With the box as context, the connection and its copy of `closed` go when the box does.
  // `closed` must hold a function, as it is called without a test.
  QObject::connect(box, &QMessageBox::finished, box, [closed = std::move(closed)] { closed(); });
  widenToTitle(*box);
  box->show();
}

DialogService::Answer DesktopDialogs::ask(Icon icon, const QString& title, const QString& text, Buttons buttons,
                                          Answer preset) {
  const bool cancel = buttons == Buttons::YesNoCancel;
  QMessageBox::StandardButtons offered = QMessageBox::Yes | QMessageBox::No;
  if (cancel) offered |= QMessageBox::Cancel;
  QMessageBox box(boxIcon(icon), title, text, offered, parent_);
  // A default button has to be one the box offers: a Cancel preset on a Yes/No question becomes
  // No.
  box.setDefaultButton(boxButton(preset == Answer::Cancel && !cancel ? Answer::No : preset));
  // Escape and the title bar's close button count as this button, so exec() returns it for them
  // too.
  box.setEscapeButton(cancel ? QMessageBox::Cancel : QMessageBox::No);
  switch (execWithTitle(box)) {
    case QMessageBox::Yes: return Answer::Yes;
    case QMessageBox::No: return Answer::No;
    default: return cancel ? Answer::Cancel : Answer::No;
  }
}

QString DesktopDialogs::saveFileName(const QString& caption, const QString& proposed, const QString& filter) {
  // With the start folder "/srv/out", "a.txt" becomes "/srv/out/a.txt", while "/tmp/a.txt" stays
  // as it is.
  const QString start =
      startFolder_.isEmpty() || QDir::isAbsolutePath(proposed) ? proposed : QDir(startFolder_).filePath(proposed);
  return QFileDialog::getSaveFileName(parent_, caption, start, filter);
}

void DesktopDialogs::openExternally(const QString& pathOrAddress) { openWithDesktop(pathOrAddress); }

int DesktopDialogs::showModal(QObject& dialog) {
  auto* d = qobject_cast<QDialog*>(&dialog);
  // An object that is no QDialog is not shown and counts as rejected, which the caller cannot tell
  // from a dialog the user dismissed.
  return d != nullptr ? d->exec() : QDialog::Rejected;
}

}  // namespace kestrova
