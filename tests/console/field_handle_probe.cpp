// Compiled by field_handles_test.sh, never built into a program: handles on a field table as a pane
// makes them, right (PROBE_RIGHT) or with one fault each (the other PROBE_ macros).
#include "console/core/field_table.h"

namespace kestrova {
namespace {

// A pane design over two tables; only the first has the host address.
constexpr FieldDef kFirstFields[] = {
    {.control = "chkEnable", .kind = FieldKind::Check, .column = "Enabled", .caption = "Enabled"},
    {.control = "txtHostAddress", .kind = FieldKind::Text, .column = "IpAddress", .caption = "Bind To Address:"},
};
constexpr FieldDef kSecondFields[] = {
    {.control = "chkEnable", .kind = FieldKind::Check, .column = "Enabled", .caption = "Enabled"},
};

#if defined(PROBE_RIGHT)
[[maybe_unused]] constexpr CheckBoxRef kProbe = fieldInEach<FieldWidget::CheckBox>({kFirstFields, kSecondFields}, "chkEnable");
[[maybe_unused]] constexpr TextBoxRef kProbeToo = textBoxIn(kFirstFields, "txtHostAddress");
#elif defined(PROBE_MISSPELT)
[[maybe_unused]] constexpr TextBoxRef kProbe = textBoxIn(kFirstFields, "txtHostAdress");
#elif defined(PROBE_OTHER_WIDGET)
[[maybe_unused]] constexpr CheckBoxRef kProbe = checkBoxIn(kFirstFields, "txtHostAddress");
#elif defined(PROBE_ONE_TABLE_LACKS_IT)
[[maybe_unused]] constexpr TextBoxRef kProbe =
    fieldInEach<FieldWidget::TextBox>({kFirstFields, kSecondFields}, "txtHostAddress");
#endif

}  // namespace
}  // namespace kestrova
