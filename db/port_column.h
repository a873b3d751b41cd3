// Port settings: a TCP or UDP port is kept in a 16-bit column, where a port above 32767 is stored as its
// negative twin (36675 as -28861). readPort reads such a column as 0..65535.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "db/recordset.h"
#include "platform/result.h"

namespace kestrova {

// The port of a stored number: -32768..-1 as 32768..65535, 0..65535 as it is; any other number is no port.
inline Result<std::uint16_t> portFromStored(std::string_view column, std::int64_t stored) {
  if (stored < -32768 || stored > 65535)
    return Error{5, "Invalid procedure call or argument: " + std::string(column) + " " + std::to_string(stored) +
                        " is not a port number"};
  return static_cast<std::uint16_t>(stored < 0 ? stored + 65536 : stored);
}

// The port column of the record set's current row.
inline Result<std::uint16_t> readPort(Recordset& row, std::string_view column) {
  return portFromStored(column, TRY(row.integer(column)));
}

}  // namespace kestrova
