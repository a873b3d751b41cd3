/*
 * Asks for a wildcard pattern and hands it back through a string the caller passes in. That string
 * works both ways: its text on entry completes the window title, then it holds the "all" entry
 * until OK stores what was typed.
 */
#include "console/logs/log_search_dialog.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/core/layout.h"
#include "console/logs/log_views.h"
#include "console/shell/fixed_dialog.h"
#include "console/shell/pane_form.h"

namespace kestrova {

LogSearchDialog::LogSearchDialog(QString& result, QWidget* parent)
    : QDialog(parent, fixedDialogFlags()), result_(result) {
  setObjectName(QStringLiteral("frmLogFilesSearch"));
  // Must run before the assignment below, which overwrites the caller's text; "Source" gives "
  // Search Source".
  setWindowTitle(QStringLiteral("  Search ") + result_);
  // Whatever closes the dialog but OK (Cancel, Esc, the close box) leaves no pattern.
  result_ = QString::fromLatin1(kAllEntry);
  auto* frame = new QGroupBox(this);
  auto* label = new QLabel(QStringLiteral("Show Rows Equals:"), frame);
  txtShowRowsEquals = new QLineEdit(frame);
  txtShowRowsEquals->setObjectName(QStringLiteral("txtShowRowsEquals"));
  label->setBuddy(txtShowRowsEquals);
  cmdOK = new QPushButton(QStringLiteral("OK"), frame);
  cmdOK->setObjectName(QStringLiteral("cmdOK"));
  cmdOK->setDefault(true);
  cmdCancel = new QPushButton(QStringLiteral("Cancel"), frame);
  cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
  fitButton(cmdOK, 1095);
  fitButton(cmdCancel, 1095);
  connect(cmdOK, &QPushButton::clicked, this, &LogSearchDialog::cmdOK_Click);
  connect(cmdCancel, &QPushButton::clicked, this, &LogSearchDialog::cmdCancel_Click);

  auto* inFrame = new QGridLayout(frame);
  inFrame->addWidget(label, 0, 0);
  inFrame->addWidget(txtShowRowsEquals, 0, 1);
  inFrame->addWidget(new QLabel(QStringLiteral("Use ? to represent any single character"), frame), 1, 0, 1, 2);
  inFrame->addWidget(new QLabel(QStringLiteral("User * to represent any series of characters"), frame), 2, 0, 1, 2);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(cmdOK);
  buttons->addWidget(cmdCancel);
  inFrame->addLayout(buttons, 3, 0, 1, 2);
  auto* outer = new QVBoxLayout(this);
  outer->addWidget(frame);
  const QSize design(toPixels(5355), toPixels(3030));
  // Takes the larger value per dimension, so a hint of 400 by 150 against a design of 357 by 202
  // gives 400 by 202. The hint comes from the layouts, so they must be filled first.
  setFixedSize(sizeHint().expandedTo(design));
  // Offsets from the top-level window, since the parent may be a child widget whose position is
  // relative to its own parent.
  if (parent != nullptr) move(parent->window()->pos() + QPoint(toPixels(1000), toPixels(1000)));
}

void LogSearchDialog::cmdOK_Click() {
  // Only an empty field means all rows; the text is not trimmed, so a single space is returned as
  // a pattern.
  result_ = txtShowRowsEquals->text().isEmpty() ? QString::fromLatin1(kAllEntry) : txtShowRowsEquals->text();
  accept();
}

// Esc reaches reject() without passing here and relies on the value set in the constructor.
void LogSearchDialog::cmdCancel_Click() {
  result_ = QString::fromLatin1(kAllEntry);
  reject();
}

}  // namespace kestrova
