// The text rules of the receiver panes, without widgets: the checks on leaving the disconnect-time and
// computer-ID boxes (the mail-address check is console/core/text_rules.h's); the defaults of new receivers.
#pragma once

#include <QString>
#include <optional>

#include "console/core/text_rules.h"  // FilterNumericKey, leadingNumber, mailAddressWarning

namespace kestrova {

// The defaults a new receiver gets: the mail address of a mail receiver and the computer or user ID of
// a popup receiver (also what an emptied ID box becomes).
inline constexpr const char* DefaultMailAddress = "receiver@example.com";
inline constexpr const char* DefaultWinAddress = "operator";

// Disconnect time, on leaving its box: "20" when the number the text starts with (0 for an empty text
// or one that does not start with a number) is below 5 or above 60; nothing when the text stays.
std::optional<QString> checkedDelayTime(const QString& text);
inline constexpr const char* kDefaultDelayTime = "20";
// The seconds a disconnect time stands for by the same rule: the whole number it starts with when that
// is 5 to 60, else 20 ("9x" is 9, "4" and "" are 20).
int delayTimeSeconds(const QString& text);

// Computer or user ID, on leaving its box: DefaultWinAddress for an empty text; a text of blanks stays.
std::optional<QString> checkedWinAddress(const QString& text);

}  // namespace kestrova
