// The six receiver panes as data: one descriptor per receiver type gives its form, table, type word,
// the table its list boxes offer, its editing controls (bound column, caption or label, place, key
// rule and the check on leaving) in the order the selection enables them and the snapshot saves them,
// and the place of its test-message button. One pane design (receiver_pane.h) builds all six.
#pragma once

#include <span>
#include <string_view>

#include "console/core/layout.h"

namespace kestrova {

enum class ReceiverControl { Check, Text, Combo };
// The rule of typed characters: none, or FilterNumericKey.
enum class KeyRule { Any, Numeric };
// The check when the box is left.
enum class LeaveCheck { None, DelayTime, MailAddress, WinAddress };

// One editing control bound to a column of the receiver table.
struct ReceiverFieldDef {
  std::string_view control{};  // "txtPhoneNumber"
  ReceiverControl kind{};
  std::string_view column{};   // "PhoneNumber"
  std::string_view caption{};  // a check box's caption; a box's label ("" for none)
  TwipRect place{};            // the control
  TwipPoint labelAt{};         // the box's label
  int maxLength{};             // text boxes: the characters it holds (0: any number)
  KeyRule keys{KeyRule::Any};
  LeaveCheck leave{LeaveCheck::None};
  std::string_view enabledBy{};  // a check box that must be checked for the selection to enable it
  std::string_view unit{};       // a label after the box ("Secs.")
  TwipPoint unitAt{};
};

struct ReceiverPaneDef {
  std::string_view form;         // "frmRecvPhoneDA"; its header and help id are the pane table's
  std::string_view table;        // "Recv_Phone_Dialup"
  std::string_view typeWord;     // "PhoneDA"
  std::string_view address;      // the address box ("txtPhoneNumber")
  std::string_view listSource;   // the table whose names the combo boxes offer; empty for none
  std::string_view listControl;  // its data control ("adcOperator")
  // The editing controls bound to the row, in enabling and Undo order ("chkEnable" first); the grid,
  // the Select All and Clear All labels, cmdRemove and cmdSendTestMessage are enabled with them.
  std::span<const ReceiverFieldDef> fields;
  TwipPoint sendTestAt;  // cmdSendTestMessage
  int height{};          // of the pane, twips (8925 wide)
};

// The six panes in the order of the pane table.
std::span<const ReceiverPaneDef> receiverPanes();
// The pane of a form name (exact), or nullptr.
const ReceiverPaneDef* findReceiverPane(std::string_view form);

// Places every pane shares, in twips.
inline constexpr int kReceiverPaneWidth = 8925;
inline constexpr TwipPoint kReceiverLabelAt{360, 720};
inline constexpr TwipRect kReceiverListPlace{360, 960, 3015, 1425};
inline constexpr TwipRect kAddButtonPlace{1560, 2520, 855, 375};
inline constexpr TwipRect kRemoveButtonPlace{2520, 2520, 855, 375};
inline constexpr int kSendTestWidth = 2415, kSendTestHeight = 375;
inline constexpr TwipPoint kDutyFrameAt{3720, 840};

}  // namespace kestrova
