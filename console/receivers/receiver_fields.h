// The fields of the six receiver panes: one descriptor per receiver type gives its table and list, its
// type word and its editing fields (bound column, caption, limits, key rule and the rules on leaving) in the
// order the selection enables them and the snapshot saves them. Each pane's form name, title and place
// are its pane descriptor's (console/receivers/receiver_pane.h), which names its field table here; one
// pane design builds all six on the record form.
#pragma once

#include <span>
#include <string_view>

#include "console/core/field_table.h"

namespace kestrova {

struct ReceiverFieldsDef : RecordPaneDef {
  std::string_view typeWord;  // "PhoneDA"
  TextBoxRef address;         // the address box ("txtPhoneNumber"), which takes the focus after Add
};

// The six field tables; each pane's descriptor names its own (console/receivers/receiver_pane.h).
extern const ReceiverFieldsDef kPhoneDAReceiver, kPhoneMOReceiver, kPagerAlfaReceiver, kPagerNumReceiver,
    kMailSMTPReceiver, kPopupNetSendReceiver;
// The box every receiver pane heads its list with.
extern const CheckBoxRef kReceiverEnableBox;

}  // namespace kestrova
