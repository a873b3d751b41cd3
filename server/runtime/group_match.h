// Helpers of support-group matching that other parts share: splitting a combined filter into its
// parts (SplitUp) and testing a weekday's duty-hours number against the current hour (DutyTimeCheck).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/runtime/server.h"

namespace kestrova {

// The ten parts of a combined filter; index 0 holds part 1.
using SplitParts = std::array<std::string, 10>;

// Cuts text at each occurrence of separator (found without regard to case) into at most ten parts,
// each trimmed of blanks at both ends; whatever follows the tenth part is ignored; unused parts are
// empty. An empty text gives one empty part. An empty separator is reported (" (Module: SplitUp)")
// and gives ten empty parts.
SplitParts SplitUp(Server& s, std::string_view text, std::string_view separator);

// True when bit h of dutyHours is set, h being the current hour (0..23) of s.clock: the powers of two
// from 2^23 down to 2^0 are taken from the value in turn. 0 and negative values are never on duty.
bool DutyTimeCheck(Server& s, std::int32_t dutyHours);

}  // namespace kestrova
