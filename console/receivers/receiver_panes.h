// The six receiver panes as data: one descriptor per receiver type gives its table and list, its type
// word and its editing fields (bound column, caption, limits, key rule and the rules on leaving) in the
// order the selection enables them and the snapshot saves them. Each pane's form name, title and place
// are its descriptor's in the pane table (console/core/panes.h); one pane design (receiver_pane.h)
// builds all six on the record form.
#pragma once

#include <span>
#include <string_view>

#include "console/core/field_table.h"

namespace kestrova {

using ReceiverFieldDef = FieldDef;

struct ReceiverPaneDef : RecordPaneDef {
  std::string_view typeWord;  // "PhoneDA"
  std::string_view address;   // the address box ("txtPhoneNumber"), which takes the focus after Add
};

// The six panes in the order of the receiver editors in the pane table.
std::span<const ReceiverPaneDef> receiverPanes();

}  // namespace kestrova
