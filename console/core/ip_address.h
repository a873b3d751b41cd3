// The check of the address fields: a dotted IPv4 address of four parts up to 255, or a host name
// (anything that begins with a letter or another character from "@" up).
#pragma once

#include <QStringView>

namespace kestrova {

// Sets `invalid` to true when the text is not acceptable, to false when it is. The text is not changed.
void ValidateIpAddress(QStringView text, bool& invalid);

// The warning the address fields show when ValidateIpAddress finds the text invalid.
inline constexpr const char* kInvalidIpAddressText = "Invalid IP Address.";

}  // namespace kestrova
