// Error numbers of the SNMP layer, carried in kestrova::Error::number.
#pragma once

namespace kestrova::snmp {

inline constexpr long kMalformed = 7001;           // not a well-formed BER encoding of an SNMP message
inline constexpr long kTooLarge = 7002;            // above kMaxMessageSize bytes
inline constexpr long kUnsupportedVersion = 7003;  // a version other than SNMPv1 (0) or SNMPv2c (1)
inline constexpr long kUnsupportedPdu = 7004;      // a PDU or value type that the message's version does not have
inline constexpr long kBadOidText = 7005;          // an object identifier text that does not parse
inline constexpr long kBadValueText = 7006;        // a value text that does not fit its type
inline constexpr long kUnencodable = 7007;         // a message that has no valid encoding (bad identifier)

}  // namespace kestrova::snmp
