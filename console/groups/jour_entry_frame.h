// The duty entry as the duty list's frame and its entry editor show it: the frame "Duty Entry" with the
// receiver picker, the calendar and the hour list on its first rows, and the 24 hours of the list.
#pragma once

#include <QStringList>

class QCalendarWidget;
class QComboBox;
class QGridLayout;
class QGroupBox;
class QWidget;

namespace kestrova {

class ReceiverPicker;

// The 24 hours of the hour lists, "00:00" to "23:00".
QStringList jourHourItems();

struct JourEntryFrame {
  QGroupBox* fraJourEntry{};
  ReceiverPicker* cboRecvNo1{};
  QCalendarWidget* calView{};
  QComboBox* cboTime{};
  QGridLayout* rows{};  // the frame's grid: receiver on row 0, calendar on 1, hour on 2; more may follow
};

// Builds the frame in `parent`, its controls in the order of the tab order.
JourEntryFrame makeJourEntryFrame(QWidget* parent);

}  // namespace kestrova
