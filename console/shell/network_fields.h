// The boxes of a network peer as rows of a pane's field table: an IP address, a port and an SNMP
// community. A builder takes the pane's own part of the row (control, column, caption, width, the check
// box it follows, where it stands) and gives it the rules of its kind, so that every address, port and
// community box of the console takes keys, cuts and checks its text alike.
#pragma once

#include "console/core/field_table.h"
#include "console/core/text_rules.h"

namespace kestrova {

inline constexpr int kAddressLength = 50;  // characters
inline constexpr int kPortLength = 5;
inline constexpr int kCommunityLength = 50;

// The keys an address box takes: those of a number (FilterNumericKey), or any (a box that also takes a
// host name).
enum class AddressKeys { Numeric, Any };

// An address text box of 50 characters unless the row gives fewer: an emptied box takes `Default`, and
// a text that ValidateIpAddress refuses is warned of on leaving (ipAddressWarning) and stays.
template <FixedText Default>
constexpr FieldDef addressField(FieldDef row, AddressKeys keys = AddressKeys::Numeric) {
  row.kind = FieldKind::Text;
  if (row.maxLength == 0) row.maxLength = kAddressLength;
  row.keys = keys == AddressKeys::Numeric ? FilterNumericKey : nullptr;
  row.fix = emptyBecomes<Default>;
  row.warn = ipAddressWarning;
  return row;
}

// A port text box of five characters with the keys of a number: a text whose leading number is below 1
// or above 32000 becomes `Default`.
template <FixedText Default>
constexpr FieldDef portField(FieldDef row) {
  row.kind = FieldKind::Text;
  row.maxLength = kPortLength;
  row.keys = FilterNumericKey;
  row.fix = numberInRange<1, 32000, Default>;
  return row;
}

// How a community box shows its text: as typed, or a "*" for each character (a pane's "Hide" check box
// may switch it).
enum class CommunityEcho { Plain, Masked };

// A community box of 50 characters, any keys; an emptied box stays empty.
constexpr FieldDef communityField(FieldDef row, CommunityEcho echo) {
  row.kind = echo == CommunityEcho::Masked ? FieldKind::Password : FieldKind::Text;
  row.maxLength = kCommunityLength;
  row.keys = nullptr;
  return row;
}
// The same, and an emptied box takes `Default`.
template <FixedText Default>
constexpr FieldDef communityField(FieldDef row, CommunityEcho echo) {
  row = communityField(row, echo);
  row.fix = emptyBecomes<Default>;
  return row;
}

}  // namespace kestrova
