#include "platform/desktop/desktop_dialogs.h"

#include <QDialog>
#include <QFileDialog>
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

}  // namespace

void DesktopDialogs::message(Icon icon, const QString& title, const QString& text) {
  QMessageBox box(boxIcon(icon), title, text, QMessageBox::Ok, parent_);
  box.exec();
}

DialogService::Answer DesktopDialogs::ask(Icon icon, const QString& title, const QString& text, Buttons buttons,
                                          Answer preset) {
  const bool cancel = buttons == Buttons::YesNoCancel;
  QMessageBox::StandardButtons offered = QMessageBox::Yes | QMessageBox::No;
  if (cancel) offered |= QMessageBox::Cancel;
  QMessageBox box(boxIcon(icon), title, text, offered, parent_);
  box.setDefaultButton(boxButton(preset == Answer::Cancel && !cancel ? Answer::No : preset));
  box.setEscapeButton(cancel ? QMessageBox::Cancel : QMessageBox::No);
  switch (box.exec()) {
    case QMessageBox::Yes: return Answer::Yes;
    case QMessageBox::No: return Answer::No;
    default: return cancel ? Answer::Cancel : Answer::No;
  }
}

QString DesktopDialogs::saveFileName(const QString& caption, const QString& proposed, const QString& filter) {
  return QFileDialog::getSaveFileName(parent_, caption, proposed, filter);
}

void DesktopDialogs::openExternally(const QString& pathOrAddress) { openWithDesktop(pathOrAddress); }

int DesktopDialogs::showModal(QObject& dialog) {
  auto* d = qobject_cast<QDialog*>(&dialog);
  return d != nullptr ? d->exec() : QDialog::Rejected;
}

}  // namespace kestrova
