#include "console/logs/log_details_pane.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <algorithm>

#include "console/core/layout.h"
#include "console/core/qtext.h"
#include "console/logs/log_view_pane.h"

namespace kestrova {
namespace {

// The detail boxes' design sizes in twips (width, height); a box higher than one line holds several.
struct BoxSize {
  int width, height;
};
BoxSize detailBoxSize(LogKind kind, int column) {
  static constexpr BoxSize kEvent[] = {{1935, 285}, {1935, 285}, {4095, 285}, {4095, 855}, {1935, 285}};
  static constexpr BoxSize kAlarm[] = {{1935, 285}, {1935, 285}, {4095, 1215}, {4095, 765}};
  static constexpr BoxSize kAction[] = {{1935, 285}, {1935, 285}, {1935, 285}, {1935, 285}, {4095, 855}};
  switch (kind) {
    case LogKind::Event: return kEvent[column];
    case LogKind::Alarm: return kAlarm[column];
    case LogKind::Action: return kAction[column];
  }
  return {1935, 285};
}
constexpr int kOneLine = 285;
constexpr int kNarrowBox = 1935;
constexpr int kWideBox = 4095;
// The left edges of the captions and of the boxes.
constexpr int kCaptionsLeft = 240;
constexpr int kBoxesLeft = 1440;

// The record label and Clear Log in twips (left, top, width, height), and the longest count the label
// holds whole (a filter's count of a log of tens of millions of rows).
constexpr TwipRect kLabelPlace{4320, 360, 3480, 255};
constexpr TwipRect kButtonPlace{6120, 960, 1095, 375};
constexpr const char* kWidestLabel = "00000000 (00000000) Records in Log";

}  // namespace

LogDetailsPane::LogDetailsPane(Console& c, const PaneDef& def, const LogViewDef& view, QWidget* parent)
    : PaneForm(c, def, parent), view_(view) {
  lblRecordsInLog = new QLabel(QStringLiteral("0 Records in Log"), this);
  lblRecordsInLog->setObjectName(QStringLiteral("lblRecordsInLog"));
  // The label keeps its width whatever it says (a count, the count of a filter, what is being done), so
  // neither it, the button nor the boxes beside them move when it changes.
  lblRecordsInLog->setFixedWidth(std::max(toPixels(kLabelPlace.width),
                                          lblRecordsInLog->fontMetrics().horizontalAdvance(QString::fromLatin1(kWidestLabel)) + 4));
  cmdClearLog = new QPushButton(QStringLiteral("&Clear Log"), this);
  cmdClearLog->setObjectName(QStringLiteral("cmdClearLog"));
  fitButton(cmdClearLog, kButtonPlace.width);
  connect(cmdClearLog, &QPushButton::clicked, this, &LogDetailsPane::cmdClearLog_Click);

  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(toPixels(kBoxesLeft - kCaptionsLeft - 1095));
  grid->setVerticalSpacing(toPixels(75));
  int row = 0;
  for (int i = 0; i <= view_.lastVisible; ++i) {
    const LogColumnDef& col = view_.columns[static_cast<std::size_t>(i)];
    const BoxSize size = detailBoxSize(view_.kind, i);
    auto* label = new QLabel(toQString(col.detailLabel), this);
    QWidget* box = nullptr;
    if (size.height > kOneLine) {
      auto* lines = new QPlainTextEdit(this);
      lines->setReadOnly(true);
      lines->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
      lines->setMinimumHeight(toPixels(size.height));
      box = lines;
    } else {
      auto* line = new QLineEdit(this);
      line->setReadOnly(true);
      box = line;
    }
    box->setObjectName(toQString(col.detailBox));
    // The design's narrow width at least; the wide boxes take the room the pane has.
    box->setMinimumWidth(toPixels(std::min(size.width, kNarrowBox)));
    label->setObjectName(QStringLiteral("lbl") + toQString(col.detailBox).mid(3));
    label->setBuddy(box);
    boxes_[static_cast<std::size_t>(i)] = box;
    grid->addWidget(label, row, 0, Qt::AlignTop);
    // A narrow box still shows a whole time text in the font on screen.
    if (size.width <= kNarrowBox)
      box->setFixedWidth(std::max(toPixels(size.width), box->fontMetrics().horizontalAdvance(QStringLiteral("00/00/0000 00:00:00")) + 12));
    if (row == 0) {
      // The first box is narrow; the record label stands beside it, at its own place.
      auto* first = new QHBoxLayout;
      first->addWidget(box);
      first->addSpacing(std::max(toPixels(105), toPixels(kLabelPlace.left - kBoxesLeft) - box->width()));
      first->addWidget(lblRecordsInLog);
      first->addStretch(1);
      grid->addLayout(first, row, 1, 1, 2);
    } else {
      grid->addWidget(box, row, 1, size.width > kNarrowBox ? Qt::Alignment{} : Qt::AlignLeft);
    }
    ++row;
  }
  // Clear Log beside the third box, right of where the wide boxes end.
  auto* button = new QHBoxLayout;
  button->addSpacing(toPixels(kButtonPlace.left - (kBoxesLeft + kWideBox) - (kBoxesLeft - kCaptionsLeft - 1095)));
  button->addWidget(cmdClearLog);
  grid->addLayout(button, 2, 2, Qt::AlignTop | Qt::AlignLeft);
  grid->setColumnStretch(1, 1);
  grid->setRowStretch(row, 1);
  setPaneLayout(grid, {kCaptionsLeft, 300});
}

void LogDetailsPane::cmdClearLog_Click() {
  if (LogViewPane* upper = findLogViewPane(c_, view_.kind)) upper->ClearLog();
}

QString LogDetailsPane::text(int column) const {
  if (const auto* line = qobject_cast<const QLineEdit*>(box(column))) return line->text();
  if (const auto* lines = qobject_cast<const QPlainTextEdit*>(box(column))) return lines->toPlainText();
  return {};
}

void LogDetailsPane::setText(int column, const QString& text) {
  if (auto* line = qobject_cast<QLineEdit*>(box(column))) {
    line->setText(text);
    line->setCursorPosition(0);
  } else if (auto* lines = qobject_cast<QPlainTextEdit*>(box(column))) {
    QString paragraphs = text;
    lines->setPlainText(paragraphs.replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
  }
}

// ---- Registration ----

namespace {

template <LogKind Kind>
PaneForm* makeLogDetailsPane(Console& c, const PaneDef& def, QWidget* parent) {
  return new LogDetailsPane(c, def, logView(Kind), parent);
}

}  // namespace

constexpr PaneDef frmLogFilesEvent2{.name = "frmLogFilesEvent2", .make = makeLogDetailsPane<LogKind::Event>};
constexpr PaneDef frmLogFilesAlarm2{.name = "frmLogFilesAlarm2", .make = makeLogDetailsPane<LogKind::Alarm>};
constexpr PaneDef frmLogFilesAction2{.name = "frmLogFilesAction2", .make = makeLogDetailsPane<LogKind::Action>};

}  // namespace kestrova
