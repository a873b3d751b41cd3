// The console's Add dialogs as data, one descriptor each: the form name and the example tool tips of
// its fields, switched on and off with the panes' by the general setting (console/core/tooltips.h).
#pragma once

#include <span>
#include <string_view>

#include "console/core/panes.h"
#include "console/core/product.h"

namespace kestrova {

struct DialogFormDef {
  std::string_view name;
  std::span<const FieldTip> tips{};
};

inline constexpr FieldTip kOperAddTips[] = {{"txtName", "", "Sweden - Telia"}};
inline constexpr FieldTip kRecvAddTips[] = {{"txtName", "", kExamplePersonName}};

// The name prompt of the operator editors, and the one of the other list editors (console/shell/name_prompt.h).
inline constexpr DialogFormDef kOperAddDialog{"frmOperAdd", kOperAddTips};
inline constexpr DialogFormDef kRecvAddDialog{"frmRecvAdd", kRecvAddTips};

inline constexpr const DialogFormDef* kDialogForms[] = {&kOperAddDialog, &kRecvAddDialog};

}  // namespace kestrova
