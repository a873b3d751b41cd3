// The check-interval pane frmEventCheckInterval: the one row of Event_CheckInterval on the record form:
// the check interval chosen on an eleven-step slider, what an alarm text includes with the character
// sum it adds up to, one message per check or one per event, and where the send status goes as a trap.
// The frame tells the server after each commit of this pane.
#pragma once

#include <array>

#include "console/shell/record_form_pane.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSlider;

namespace kestrova {

// The check intervals of the slider's eleven positions (1 left to 11 right), in seconds.
inline constexpr std::array<int, 11> kCheckIntervalSteps{5, 10, 20, 30, 60, 120, 180, 300, 600, 900, 1800};

// The slider position whose seconds the text names exactly ("60" is 5); 0 when it names no step.
int checkIntervalPosition(const QString& text);

// The characters the included parts of an alarm text add up to: date 11, time 9, the source's and the
// message's max-char numbers, severity 13; a max-char text that does not read as a number counts 0.
struct AlarmTextParts {
  bool date{}, time{}, source{}, severity{}, message{};
  QString sourceMaxChar, messageMaxChar;
};
int alarmTextCharacters(const AlarmTextParts& parts);

class CheckIntervalPane final : public RecordFormPane {
 public:
  CheckIntervalPane(Console& c, const PaneDef& def, QWidget* parent = nullptr);

  // Undo: the fifteen kept values back in their order, each running its own rules (sum, greying);
  // then the slider to the restored step, the option button from the hidden check box; Undo and Update
  // off.
  void Undo() override;

  // The slider's click: the seconds of its position into the text, Undo and Update left as they are.
  void sldChkInt_Click();
  // The option buttons' click: the hidden check box follows, then Undo and Update on exactly when it
  // differs from the snapshot.
  void optEvent_Click(bool single);

  QSlider* sldChkInt{};
  QLineEdit* txtChkInt{};
  QLabel* lblCheckInterval{};
  QLabel* lblSumChar{};
  QLabel* lblSumChar2{};
  QRadioButton* optEventConcat{};
  QRadioButton* optEventSingle{};
  QGroupBox* fraInclude{};
  QGroupBox* fraSendStatus{};
  QGroupBox* fraEventHandling{};

 protected:
  // After the row is loaded (signals quiet): the slider, the greying, the sum and the option button.
  void showRow() override;

 private:
  void layOut();
  void sldChkInt_Change(int position);
  void maxChar_Change(TextBoxRef box, CheckBoxRef check);
  void showSum();
  void positionSlider();
  void selectOption();
};

extern const PaneDef frmEventCheckInterval;

}  // namespace kestrova
