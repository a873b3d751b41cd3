// UCP (EMI) frames as a service centre writes them, for the scripted centre and the tests: STX, TRN,
// "/", LEN, "/", the fields, the checksum, ETX, with LEN and the checksum computed here.
#pragma once

#include <string>
#include <string_view>

namespace kestrova::sim {

// `fields` are those after LEN, the last one ended by its "/" ("R/01/A//0612345:141224093000/").
std::string ucpFrame(std::string_view trn, std::string_view fields);
// Each byte of `text` as two upper-case hex digits (the IA5 form of a UCP message text).
std::string ucpHex(std::string_view text);

}  // namespace kestrova::sim
