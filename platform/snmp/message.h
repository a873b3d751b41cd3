// SNMPv1 and SNMPv2c messages (RFC 1157, RFC 3416): values, variable bindings, PDUs, and their
// BER decoding and canonical encoding, with builders for the messages the server sends.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/snmp/oid.h"

namespace kestrova::snmp {

using Bytes = std::vector<std::uint8_t>;
using Ipv4 = std::array<std::uint8_t, 4>;

// A message, encoded, is at most this long; longer datagrams are refused before decoding.
inline constexpr std::size_t kMaxMessageSize = 65535;

// Well-known names of notifications.
inline const Oid kSysUpTime0{1, 3, 6, 1, 2, 1, 1, 3, 0};
inline const Oid kSnmpTrapOid0{1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};
inline const Oid kSnmpTrapAddress0{1, 3, 6, 1, 6, 3, 18, 1, 3, 0};

enum class Version : std::int32_t { V1 = 0, V2c = 1 };

// The value types with their BER tags. NsapAddress and UInteger32 are the two older SMI types that
// traps of old agents still carry; the last three are the SNMPv2 exception values (no content).
enum class ValueType : std::uint8_t {
  Integer = 0x02,
  OctetString = 0x04,
  Null = 0x05,
  ObjectId = 0x06,
  IpAddress = 0x40,
  Counter32 = 0x41,
  Gauge32 = 0x42,
  TimeTicks = 0x43,
  Opaque = 0x44,
  NsapAddress = 0x45,
  Counter64 = 0x46,
  UInteger32 = 0x47,
  NoSuchObject = 0x80,
  NoSuchInstance = 0x81,
  EndOfMibView = 0x82,
};

// One value of a variable binding.
class Value {
 public:
  Value() = default;  // NULL

  static Value integer(std::int32_t v);
  static Value octetString(std::string bytes);
  static Value null();
  static Value objectId(Oid oid);
  static Value ipAddress(Ipv4 address);
  static Value counter32(std::uint32_t v);
  static Value gauge32(std::uint32_t v);
  static Value timeTicks(std::uint32_t v);
  static Value opaque(std::string bytes);
  static Value nsapAddress(std::string bytes);
  static Value counter64(std::uint64_t v);
  static Value unsigned32(std::uint32_t v);
  static Value noSuchObject();
  static Value noSuchInstance();
  static Value endOfMibView();

  // A value of the given type from its text: decimal for the numbers (a minus sign only for INTEGER),
  // dotted decimal for OBJECT IDENTIFIER and IpAddress, the bytes themselves for OCTET STRING, Opaque
  // and NsapAddress; NULL and the exception values ignore the text. Out-of-range numbers are refused.
  static Result<Value> fromText(ValueType type, std::string_view text);

  ValueType type() const { return type_; }
  bool isException() const;

  // Accessors; each answers 0 or empty for a value of another type.
  std::int32_t asInteger() const;           // INTEGER
  std::uint32_t asUnsigned32() const;       // Counter32, Gauge32, TimeTicks, UInteger32
  std::uint64_t asCounter64() const;        // Counter64
  const std::string& asBytes() const;       // OCTET STRING, Opaque, NsapAddress
  const Oid& asOid() const;                 // OBJECT IDENTIFIER
  Ipv4 asIpAddress() const;                 // IpAddress

  // The value as text: decimal numbers, dotted OBJECT IDENTIFIER and IpAddress, the bytes of an
  // OCTET STRING unchanged, hex pairs ("9F 78") for Opaque and NsapAddress, "" for NULL, and
  // "noSuchObject", "noSuchInstance", "endOfMibView" for the exceptions.
  std::string toText() const;

  friend bool operator==(const Value&, const Value&) = default;

 private:
  Value(ValueType t, std::uint64_t n) : type_(t), number_(n) {}
  ValueType type_ = ValueType::Null;
  std::uint64_t number_ = 0;  // every numeric type; INTEGER as its 32-bit two's complement
  std::string bytes_;         // OCTET STRING, Opaque, NsapAddress, IpAddress (4 bytes)
  Oid oid_;
};

struct VarBind {
  Oid name;
  Value value;
  friend bool operator==(const VarBind&, const VarBind&) = default;
};

// PDU kinds with their BER tags.
enum class PduType : std::uint8_t {
  GetRequest = 0xA0,
  GetNextRequest = 0xA1,
  Response = 0xA2,  // GetResponse in SNMPv1
  SetRequest = 0xA3,
  TrapV1 = 0xA4,
  GetBulkRequest = 0xA5,
  InformRequest = 0xA6,
  TrapV2 = 0xA7,
  Report = 0xA8,  // decoded and encoded like the others; no agent of ours answers one
};

// Error status values (RFC 3416; 0 to 5 are those of SNMPv1).
enum class ErrorStatus : std::int32_t {
  NoError = 0, TooBig, NoSuchName, BadValue, ReadOnly, GenErr, NoAccess, WrongType, WrongLength,
  WrongEncoding, WrongValue, NoCreation, InconsistentValue, ResourceUnavailable, CommitFailed,
  UndoFailed, AuthorizationError, NotWritable, InconsistentName,
};

// The header fields of an SNMPv1 Trap-PDU.
struct TrapV1Header {
  Oid enterprise;
  Ipv4 agentAddr{};
  std::int32_t genericTrap = 0;   // 0 coldStart .. 5 egpNeighborLoss, 6 enterpriseSpecific
  std::int32_t specificTrap = 0;
  std::uint32_t timeStamp = 0;    // TimeTicks
  friend bool operator==(const TrapV1Header&, const TrapV1Header&) = default;
};

struct Pdu {
  PduType type = PduType::GetRequest;
  // Every PDU but the SNMPv1 trap. A GetBulkRequest carries non-repeaters and max-repetitions in the
  // places of error status and error index; they are kept as received (a negative one counts as 0).
  std::int32_t requestId = 0;
  std::int32_t errorStatus = 0;
  std::int32_t errorIndex = 0;  // counts bindings from 1
  // SNMPv1 trap only.
  TrapV1Header trap;
  std::vector<VarBind> varBinds;

  std::int32_t nonRepeaters() const { return errorStatus; }
  std::int32_t maxRepetitions() const { return errorIndex; }
  friend bool operator==(const Pdu&, const Pdu&) = default;
};

struct Message {
  Version version = Version::V2c;
  std::string community;  // bytes as carried
  Pdu pdu;
  friend bool operator==(const Message&, const Message&) = default;
};

// Decodes one datagram. Refused with an error (kMalformed, kTooLarge, kUnsupportedVersion,
// kUnsupportedPdu): anything above kMaxMessageSize; tags of more than one byte, indefinite or
// overlong lengths, lengths past their container; integers wider than their type; identifiers of
// more than 128 sub-identifiers or sub-identifiers above 32 bits; stray bytes after the message or
// inside any of its parts; a PDU or value type of SNMPv2c in an SNMPv1 message (GetBulk, Inform,
// SNMPv2-Trap, Report, Counter64, the exceptions) and the SNMPv1 trap in an SNMPv2c message. The
// grammar is read level by level without recursion, so nesting is bounded by its four levels
// (message, PDU, binding list, binding); a constructed value inside a binding is refused.
Result<Message> decodeMessage(std::span<const std::uint8_t> datagram);

// Encodes canonically: minimal definite lengths, minimal two's-complement integers, unsigned
// values with a leading zero byte when their high bit is set. Refuses identifiers that have no
// encoding, the version mismatches that decoding refuses, and results above kMaxMessageSize.
Result<Bytes> encodeMessage(const Message& message);

// Builders of the messages the server sends.
// The answer to a request or inform: same version, community, request id and bindings, noError.
Message makeResponse(const Message& request);
// The answer with the given bindings, error status and error index.
Message makeResponse(const Message& request, std::vector<VarBind> varBinds, ErrorStatus status,
                     std::int32_t errorIndex);
// An SNMPv1 trap.
Message makeTrapV1(std::string community, TrapV1Header header, std::vector<VarBind> varBinds);
// An SNMPv2c trap or inform: sysUpTime.0 (TimeTicks) and snmpTrapOID.0 first, then the bindings.
Message makeTrapV2(std::string community, std::int32_t requestId, std::uint32_t sysUpTime, Oid trapOid,
                   std::vector<VarBind> varBinds);
Message makeInform(std::string community, std::int32_t requestId, std::uint32_t sysUpTime, Oid trapOid,
                   std::vector<VarBind> varBinds);

// Names for traces: "GetRequest", "noSuchName", "Counter32" ...
std::string_view pduTypeName(PduType type);
std::string_view errorStatusName(std::int32_t status);
std::string_view valueTypeName(ValueType type);

}  // namespace kestrova::snmp
