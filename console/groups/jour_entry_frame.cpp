/*
 * Builds the controls that show a duty entry, once for both the pane and the edit dialog.
 * makeJourEntryFrame creates them inside the group box, fills the hour list from jourHourItems and
 * lays them out in a grid that the caller gets back and may extend below. Connecting the signals,
 * filling the receiver picker and setting the values are left to the caller.
 */
#include "console/groups/jour_entry_frame.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>

#include "console/core/layout.h"
#include "console/core/qtext.h"
#include "console/groups/receiver_picker.h"
#include "db/journal_text.h"

namespace kestrova {
namespace {

// Only the widths of these two places are used, as minimum widths; the grid decides the positions.
constexpr TwipRect kPickerPlace{1080, 240, 1650, 360};
constexpr TwipRect kTimePlace{720, 3360, 1000, 315};
// The room inside the frame's sides: less than the design's 120, so that the frame fits the console's width.
constexpr int kFrameSide = 60;

// A caption of the frame's rows.
QLabel* rowLabel(QWidget* frame, const char* text, const char* name) {
  auto* label = new QLabel(QString::fromLatin1(text), frame);
  label->setObjectName(QString::fromLatin1(name));
  return label;
}

}  // namespace

QStringList jourHourItems() {
  QStringList out;
  // The index of each item is its hour, which the edit dialog relies on when it selects by
  // entry_.hour.
  for (int h = 0; h < 24; ++h) out << toQString(journalTimeText(h));
  return out;
}

JourEntryFrame makeJourEntryFrame(QWidget* parent) {
  JourEntryFrame f;
  f.fraJourEntry = new QGroupBox(QStringLiteral("Duty Entry"), parent);
  f.fraJourEntry->setObjectName(QStringLiteral("fraJourEntry"));
  QWidget* frame = f.fraJourEntry;
  f.cboRecvNo1 = new ReceiverPicker(frame);
  f.cboRecvNo1->setObjectName(QStringLiteral("cboRecvNo1"));
  f.cboRecvNo1->setMinimumWidth(toPixels(kPickerPlace.width));
  f.calView = new QCalendarWidget(frame);
  f.calView->setObjectName(QStringLiteral("calView"));
  f.calView->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
  f.calView->setHorizontalHeaderFormat(QCalendarWidget::SingleLetterDayNames);
  f.calView->setGridVisible(false);
  f.cboTime = new QComboBox(frame);
  f.cboTime->setObjectName(QStringLiteral("cboTime"));
  f.cboTime->setMinimumWidth(toPixels(kTimePlace.width));
  f.cboTime->addItems(jourHourItems());

  f.rows = new QGridLayout(f.fraJourEntry);
  f.rows->setContentsMargins(toPixels(kFrameSide), toPixels(60), toPixels(kFrameSide), toPixels(90));
  f.rows->setVerticalSpacing(toPixels(60));
  f.rows->addWidget(rowLabel(frame, "Receiver:", "lblRecvNo1"), 0, 0);
  f.rows->addWidget(f.cboRecvNo1, 0, 1, 1, 3);
  f.rows->addWidget(f.calView, 1, 0, 1, 4);
  f.rows->addWidget(rowLabel(frame, "Time:", "lblTime"), 2, 0);
  // Aligned left, the hour list keeps its own width instead of stretching over the two columns.
  f.rows->addWidget(f.cboTime, 2, 1, 1, 2, Qt::AlignLeft);
  return f;
}

}  // namespace kestrova
