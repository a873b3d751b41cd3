/*
 * Turns SNMPv1 and SNMPv2c datagrams into Message objects and back, and builds the replies and
 * notifications to send. Decoding opens one reader per nesting level, from message to PDU to
 * binding list to binding, and each level is finished before its result is accepted. Encoding runs
 * the other way, filling the innermost buffer first because a BER length precedes its content.
 * Both directions apply the same table of which PDU a version has, and both use the enum values of
 * PduType and ValueType directly as tag bytes. Value ties a type to one payload field, so its
 * accessors check the type before they read.
 */
#include "platform/snmp/message.h"

#include <charconv>
#include <limits>

#include "platform/snmp/ber.h"
#include "platform/snmp/errors.h"

namespace kestrova::snmp {

namespace {

using ber::ByteSpan;

// The types whose payload fits the low 32 bits of number_. Counter64 is left out because
// asUnsigned32 would cut it.
bool isUnsigned32(ValueType t) {
  return t == ValueType::Counter32 || t == ValueType::Gauge32 || t == ValueType::TimeTicks || t == ValueType::UInteger32;
}

// The types that asBytes may expose. IpAddress also keeps its four bytes in bytes_ but is not
// listed, so asBytes answers empty for it and asIpAddress is the way in.
bool isBytes(ValueType t) {
  return t == ValueType::OctetString || t == ValueType::Opaque || t == ValueType::NsapAddress;
}

// Consulted by encodeValue. decodeValue states the same four types as case labels, so a change
// here has to be made there too, or the two directions disagree.
bool isV2Only(ValueType t) {
  return t == ValueType::Counter64 || t == ValueType::NoSuchObject || t == ValueType::NoSuchInstance ||
         t == ValueType::EndOfMibView;
}

// The PduType tags run from 0xA0 to 0xA8 without a gap, so a range test is enough. A new kind
// outside that range would need this test changed as well as the enum.
bool isKnownPdu(std::uint8_t tag) { return tag >= 0xA0 && tag <= 0xA8; }

// Which PDU kinds each version has (RFC 3584: SNMPv1 lacks GetBulk, Inform, SNMPv2-Trap and Report).
bool pduAllowed(Version v, PduType t) {
  // There is no default label: a value cast from a tag outside the enum matches nothing and is
  // refused by the return after the switch.
  switch (t) {
    case PduType::GetRequest:
    case PduType::GetNextRequest:
    case PduType::Response:
    case PduType::SetRequest: return true;
    case PduType::TrapV1: return v == Version::V1;
    case PduType::GetBulkRequest:
    case PduType::InformRequest:
    case PduType::TrapV2:
    case PduType::Report: return v == Version::V2c;
  }
  return false;
}

// High half first, then low: 0x4B gives index 4 and index 11, so "4B". The braces build a
// two-character string.
std::string hexByte(std::uint8_t b) {
  static const char* hex = "0123456789ABCDEF";
  return {hex[b >> 4], hex[b & 15]};
}

// Reads the next INTEGER from r and moves it forward, so successive calls have to follow the field
// order of the PDU.
Result<std::int32_t> readInt32(ber::Reader& r, std::string_view what) {
  const ber::Element e = TRY(r.expect(ber::kInteger, what));
  // decodeSigned is limited to 4 content bytes, so the result is already in the 32-bit range and
  // the cast loses nothing.
  return static_cast<std::int32_t>(TRY(ber::decodeSigned(e.content, 4, e.offset)));
}

// Turns one element into a Value, choosing by its tag. The enum has a fixed 8-bit base, so casting
// any tag byte is well defined; tags that match no case, such as a nested SEQUENCE (0x30), end at
// the malformed error at the bottom.
Result<Value> decodeValue(const ber::Element& e, Version version) {
  const auto type = static_cast<ValueType>(e.tag);
  // For types whose length is given by the type itself. It has to run before the content is
  // indexed or ignored.
  auto fixedLength = [&](std::size_t n) -> Result<void> {
    if (e.content.size() != n)
      return ber::malformedAt(e.offset, std::string(valueTypeName(type)) + " of length " + std::to_string(e.content.size()));
    return {};
  };
  switch (type) {
    case ValueType::Integer:
      return Value::integer(static_cast<std::int32_t>(TRY(ber::decodeSigned(e.content, 4, e.offset))));
    case ValueType::OctetString:
    case ValueType::Opaque:
    case ValueType::NsapAddress: {
      // The element's content is only a view into the datagram, so the bytes are copied to let the
      // Value outlive it.
      std::string bytes(e.content.begin(), e.content.end());
      return type == ValueType::OctetString ? Value::octetString(std::move(bytes))
             : type == ValueType::Opaque    ? Value::opaque(std::move(bytes))
                                            : Value::nsapAddress(std::move(bytes));
    }
    case ValueType::Null: TRY(fixedLength(0)); return Value::null();
    case ValueType::ObjectId: return Value::objectId(TRY(ber::decodeOid(e.content, e.offset)));
    case ValueType::IpAddress:
      // Guards the four index reads on the next line, since a span does not check its bounds.
      TRY(fixedLength(4));
      return Value::ipAddress({e.content[0], e.content[1], e.content[2], e.content[3]});
    case ValueType::Counter32:
    case ValueType::Gauge32:
    case ValueType::TimeTicks:
    case ValueType::UInteger32: {
      // A width of 4 keeps the result within 32 bits, so the cast is lossless. The single content
      // byte FF, which is -1 as a signed integer, comes out as 4294967295.
      const auto v = static_cast<std::uint32_t>(TRY(ber::decodeUnsigned(e.content, 4, e.offset)));
      return type == ValueType::Counter32   ? Value::counter32(v)
             : type == ValueType::Gauge32   ? Value::gauge32(v)
             : type == ValueType::TimeTicks ? Value::timeTicks(v)
                                            : Value::unsigned32(v);
    }
    case ValueType::Counter64:
    case ValueType::NoSuchObject:
    case ValueType::NoSuchInstance:
    case ValueType::EndOfMibView:
      // The version is tested before the content, so a Counter64 in an SNMPv1 message is reported
      // as unsupported even if its length is wrong too.
      if (version == Version::V1)
        return makeError(kUnsupportedPdu, "SNMPv1 message carries the SNMPv2 type " + std::string(valueTypeName(type)) +
                                              " at byte " + std::to_string(e.offset));
      if (type == ValueType::Counter64) return Value::counter64(TRY(ber::decodeUnsigned(e.content, 8, e.offset)));
      TRY(fixedLength(0));
      return type == ValueType::NoSuchObject     ? Value::noSuchObject()
             : type == ValueType::NoSuchInstance ? Value::noSuchInstance()
                                                 : Value::endOfMibView();
  }
  return ber::malformedAt(e.offset, "unknown value type 0x" + hexByte(e.tag));
}

// Consumes exactly one element of the PDU reader, the binding list, and leaves the check for
// trailing bytes to the caller. An empty list gives an empty vector; one bad binding fails the
// whole list.
Result<std::vector<VarBind>> decodeVarBinds(ber::Reader& pdu, Version version, const std::uint8_t* origin) {
  const ber::Element list = TRY(pdu.expect(ber::kSequence, "variable-bindings"));
  // The nested reader gets the origin of the whole message, not of its own data, so that error
  // offsets still count from the first byte of the datagram.
  ber::Reader r(list.content, origin);
  std::vector<VarBind> out;
  while (!r.atEnd()) {
    const ber::Element vb = TRY(r.expect(ber::kSequence, "variable binding"));
    ber::Reader b(vb.content, origin);
    const ber::Element name = TRY(b.expect(ber::kObjectId, "binding name"));
    // Tested ahead of next() so that a missing value is reported at the start of the binding with
    // its own text.
    if (b.atEnd()) return ber::malformedAt(vb.offset, "binding without a value");
    const ber::Element value = TRY(b.next());
    // A binding is one name and one value. Without this check a third element would be dropped
    // unnoticed.
    TRY(b.finish("after the binding's value"));
    // One TRY per statement: an early return out of a half-built VarBind would leak its name.
    Oid oid = TRY(ber::decodeOid(name.content, name.offset));
    Value decoded = TRY(decodeValue(value, version));
    out.push_back(VarBind{std::move(oid), std::move(decoded)});
  }
  return out;
}

// Appends one value element to out. The version test comes before any write, and failures are
// passed up to encodeMessage, which then abandons its buffers.
Result<void> encodeValue(ber::Bytes& out, const Value& v, Version version) {
  const auto tag = static_cast<std::uint8_t>(v.type());
  if (version == Version::V1 && isV2Only(v.type()))
    return makeError(kUnsupportedPdu, "SNMPv1 message cannot carry " + std::string(valueTypeName(v.type())));
  switch (v.type()) {
    case ValueType::Integer: ber::appendSigned(out, tag, v.asInteger()); return {};
    case ValueType::OctetString:
    case ValueType::Opaque:
    case ValueType::NsapAddress: {
      const std::string& b = v.asBytes();
      ber::appendElement(out, tag, ByteSpan(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()));
      return {};
    }
    // The one kind of value here whose writer can fail, since some identifiers have no BER form;
    // its result is handed on as it is.
    case ValueType::ObjectId: return ber::appendOid(out, v.asOid());
    case ValueType::IpAddress: {
      const Ipv4 a = v.asIpAddress();
      ber::appendElement(out, tag, a);
      return {};
    }
    case ValueType::Counter32:
    case ValueType::Gauge32:
    case ValueType::TimeTicks:
    case ValueType::UInteger32: ber::appendUnsigned(out, tag, v.asUnsigned32()); return {};
    case ValueType::Counter64: ber::appendUnsigned(out, tag, v.asCounter64()); return {};
    case ValueType::Null:
    case ValueType::NoSuchObject:
    case ValueType::NoSuchInstance:
    // These types are a tag and a zero length: NULL becomes the two bytes 05 00, noSuchObject 80
    // 00.
    case ValueType::EndOfMibView: ber::appendElement(out, tag, {}); return {};
  }
  // Reached only if the type is a number outside the enum, for instance after a cast.
  return makeError(kUnencodable, "unknown value type");
}

// Appends content as one element behind whatever out already holds; it does not replace out. The
// content has to be complete, since its length is written before it.
void wrap(ber::Bytes& out, std::uint8_t tag, const ber::Bytes& content) { ber::appendElement(out, tag, content); }

}  // namespace

// ---- Value ----

Value Value::integer(std::int32_t v) { return Value(ValueType::Integer, static_cast<std::uint32_t>(v)); }
// The pattern of the factories with a payload: the constructor sets the type and number_, then one
// field is filled. The other fields keep their defaults, which lets the defaulted operator==
// compare two values field by field.
Value Value::octetString(std::string bytes) {
  Value v(ValueType::OctetString, 0);
  v.bytes_ = std::move(bytes);
  return v;
}
Value Value::null() { return Value(); }
Value Value::objectId(Oid oid) {
  Value v(ValueType::ObjectId, 0);
  v.oid_ = std::move(oid);
  return v;
}
// The address shares bytes_ with the string types, in network order as given, so there is no
// separate field for it.
Value Value::ipAddress(Ipv4 address) {
  Value v(ValueType::IpAddress, 0);
  v.bytes_.assign(address.begin(), address.end());
  return v;
}
Value Value::counter32(std::uint32_t v) { return Value(ValueType::Counter32, v); }
Value Value::gauge32(std::uint32_t v) { return Value(ValueType::Gauge32, v); }
Value Value::timeTicks(std::uint32_t v) { return Value(ValueType::TimeTicks, v); }
Value Value::opaque(std::string bytes) {
  Value v(ValueType::Opaque, 0);
  v.bytes_ = std::move(bytes);
  return v;
}
Value Value::nsapAddress(std::string bytes) {
  Value v(ValueType::NsapAddress, 0);
  v.bytes_ = std::move(bytes);
  return v;
}
Value Value::counter64(std::uint64_t v) { return Value(ValueType::Counter64, v); }
Value Value::unsigned32(std::uint32_t v) { return Value(ValueType::UInteger32, v); }
Value Value::noSuchObject() { return Value(ValueType::NoSuchObject, 0); }
Value Value::noSuchInstance() { return Value(ValueType::NoSuchInstance, 0); }
Value Value::endOfMibView() { return Value(ValueType::EndOfMibView, 0); }

bool Value::isException() const {
  return type_ == ValueType::NoSuchObject || type_ == ValueType::NoSuchInstance || type_ == ValueType::EndOfMibView;
}

// number_ holds the 32-bit pattern widened with zeros, so -1 is stored as 4294967295. Narrowing to
// 32 bits first and then reading it as signed brings back -1.
std::int32_t Value::asInteger() const {
  return type_ == ValueType::Integer ? static_cast<std::int32_t>(static_cast<std::uint32_t>(number_)) : 0;
}
std::uint32_t Value::asUnsigned32() const { return isUnsigned32(type_) ? static_cast<std::uint32_t>(number_) : 0; }
std::uint64_t Value::asCounter64() const { return type_ == ValueType::Counter64 ? number_ : 0; }
// Returns a reference, so the result is valid only as long as this Value lives and is unchanged.
// For other types it refers to a static empty string, which avoids a dangling reference to a
// temporary.
const std::string& Value::asBytes() const {
  static const std::string kEmpty;
  return isBytes(type_) ? bytes_ : kEmpty;
}
const Oid& Value::asOid() const {
  static const Oid kEmpty;
  return type_ == ValueType::ObjectId ? oid_ : kEmpty;
}
Ipv4 Value::asIpAddress() const {
  if (type_ != ValueType::IpAddress || bytes_.size() != 4) return {};
  return {static_cast<std::uint8_t>(bytes_[0]), static_cast<std::uint8_t>(bytes_[1]), static_cast<std::uint8_t>(bytes_[2]),
          static_cast<std::uint8_t>(bytes_[3])};
}

std::string Value::toText() const {
  switch (type_) {
    // INTEGER goes through its accessor instead of printing number_, which would show -1 as
    // 4294967295.
    case ValueType::Integer: return std::to_string(asInteger());
    case ValueType::OctetString: return bytes_;
    case ValueType::Opaque:
    case ValueType::NsapAddress: {
      std::string out;
      for (std::size_t i = 0; i < bytes_.size(); ++i) {
        // The separator goes before each byte but the first, so 01 0A FF gives "01 0A FF" with no
        // trailing space, and no bytes give "".
        if (i) out += ' ';
        out += hexByte(static_cast<std::uint8_t>(bytes_[i]));
      }
      return out;
    }
    case ValueType::Null: return "";
    case ValueType::ObjectId: return oid_.toString();
    case ValueType::IpAddress: {
      const Ipv4 a = asIpAddress();
      return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
    }
    case ValueType::Counter32:
    case ValueType::Gauge32:
    case ValueType::TimeTicks:
    case ValueType::UInteger32:
    // The unsigned types can share this line because number_ holds their value without any sign
    // pattern, at 32 or 64 bits.
    case ValueType::Counter64: return std::to_string(number_);
    case ValueType::NoSuchObject:
    case ValueType::NoSuchInstance:
    case ValueType::EndOfMibView: return std::string(valueTypeName(type_));
  }
  return "";
}

Result<Value> Value::fromText(ValueType type, std::string_view text) {
  auto bad = [&](std::string_view why) {
    return makeError(kBadValueText, std::string(valueTypeName(type)) + " value \"" + std::string(text) + "\": " + std::string(why));
  };
  // The type of out sets the range: "4294967296" overflows a std::uint32_t and is refused, but
  // fits Counter64. The end test demands that the whole text is used, so "12x" fails, and
  // from_chars accepts neither leading spaces nor a plus sign.
  auto number = [&](auto& out) -> bool {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return !text.empty() && ec == std::errc{} && end == text.data() + text.size();
  };
  switch (type) {
    case ValueType::Integer: {
      std::int32_t v = 0;
      if (!number(v)) return bad("not a 32-bit integer");
      return Value::integer(v);
    }
    case ValueType::OctetString: return Value::octetString(std::string(text));
    case ValueType::Opaque: return Value::opaque(std::string(text));
    case ValueType::NsapAddress: return Value::nsapAddress(std::string(text));
    case ValueType::Null: return Value::null();
    case ValueType::ObjectId: {
      auto oid = Oid::parse(text);
      if (!oid) return bad("not an object identifier");
      return Value::objectId(oid.take());
    }
    case ValueType::IpAddress: {
      Ipv4 a{};
      std::size_t pos = 0;
      for (int i = 0; i < 4; ++i) {
        // The first three parts end at a dot, the fourth takes all the rest. "1.2.3" finds no
        // third dot and is refused; "1.2.3.4.5" leaves "4.5" as the last part, where parsing stops
        // at the dot and the end test refuses it.
        const std::size_t dot = i < 3 ? text.find('.', pos) : text.size();
        if (dot == std::string_view::npos) return bad("not a dotted IPv4 address");
        const std::string_view part = text.substr(pos, dot - pos);
        std::uint8_t b = 0;
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), b);
        // The 8-bit target makes 256 an overflow, and the limit of three characters refuses
        // padding such as "0001". Parts are read as decimal, so "010" means 10.
        if (part.empty() || part.size() > 3 || ec != std::errc{} || end != part.data() + part.size())
          return bad("not a dotted IPv4 address");
        a[static_cast<std::size_t>(i)] = b;
        pos = dot + 1;
      }
      return Value::ipAddress(a);
    }
    case ValueType::Counter32:
    case ValueType::Gauge32:
    case ValueType::TimeTicks:
    case ValueType::UInteger32: {
      std::uint32_t v = 0;
      if (!number(v)) return bad("not an unsigned 32-bit number");
      // The four types differ only in their tag, so the private constructor takes the requested
      // type directly; the case labels guarantee that it is one of them.
      return Value(type, v);
    }
    case ValueType::Counter64: {
      std::uint64_t v = 0;
      if (!number(v)) return bad("not an unsigned 64-bit number");
      return Value::counter64(v);
    }
    case ValueType::NoSuchObject: return Value::noSuchObject();
    case ValueType::NoSuchInstance: return Value::noSuchInstance();
    case ValueType::EndOfMibView: return Value::endOfMibView();
  }
  return bad("unknown type");
}

// ---- Decoding ----

Result<Message> decodeMessage(std::span<const std::uint8_t> datagram) {
  if (datagram.size() > kMaxMessageSize)
    return makeError(kTooLarge, "SNMP message of " + std::to_string(datagram.size()) + " bytes is above 65535");
  // Shared by the readers of all levels below as the zero point of their offsets.
  const std::uint8_t* origin = datagram.data();
  ber::Reader top(datagram, origin);
  const ber::Element outer = TRY(top.expect(ber::kSequence, "message"));
  // One datagram holds one message, so bytes after the outer SEQUENCE are an error and not a
  // second message.
  TRY(top.finish("after the message"));

  ber::Reader r(outer.content, origin);
  Message m;
  {
    const ber::Element e = TRY(r.expect(ber::kInteger, "version"));
    const std::int64_t version = TRY(ber::decodeSigned(e.content, 4, e.offset));
    // Checked on the wide integer before the cast to Version, and before anything else is read: an
    // SNMPv3 message (version 3) continues with a different layout and would otherwise be reported
    // as malformed.
    if (version != 0 && version != 1)
      return makeError(kUnsupportedVersion, "SNMP version " + std::to_string(version) + " is not spoken (only v1 and v2c)");
    m.version = static_cast<Version>(version);
  }
  const ber::Element community = TRY(r.expect(ber::kOctetString, "community"));
  // Copied as raw bytes, possibly empty. Nothing here compares it with an expected community; that
  // is left to the caller.
  m.community.assign(community.content.begin(), community.content.end());
  if (r.atEnd()) return ber::malformedAt(outer.offset, "message without a PDU");
  const ber::Element pdu = TRY(r.next());
  TRY(r.finish("after the PDU"));
  // An unknown tag is malformed, while a known kind in the wrong version is unsupported, so this
  // test comes before pduAllowed, which would answer false for both.
  if (!isKnownPdu(pdu.tag)) return ber::malformedAt(pdu.offset, "unknown PDU type 0x" + hexByte(pdu.tag));
  m.pdu.type = static_cast<PduType>(pdu.tag);
  if (!pduAllowed(m.version, m.pdu.type))
    return makeError(kUnsupportedPdu, std::string(pduTypeName(m.pdu.type)) + " PDU in an " +
                                          (m.version == Version::V1 ? "SNMPv1" : "SNMPv2c") + " message");

  ber::Reader p(pdu.content, origin);
  // The SNMPv1 trap has a header of its own with five fields and no request id; the other kinds
  // share three integers. Both forms end in the binding list, which is read after the branches
  // join.
  if (m.pdu.type == PduType::TrapV1) {
    TrapV1Header& t = m.pdu.trap;
    const ber::Element enterprise = TRY(p.expect(ber::kObjectId, "enterprise"));
    t.enterprise = TRY(ber::decodeOid(enterprise.content, enterprise.offset));
    const ber::Element addr = TRY(p.expect(static_cast<std::uint8_t>(ValueType::IpAddress), "agent-addr"));
    // Has to come before the indexing below, because expect() checks the tag but not that the
    // content is four bytes long.
    if (addr.content.size() != 4) return ber::malformedAt(addr.offset, "agent-addr of length " + std::to_string(addr.content.size()));
    t.agentAddr = {addr.content[0], addr.content[1], addr.content[2], addr.content[3]};
    t.genericTrap = TRY(readInt32(p, "generic-trap"));
    t.specificTrap = TRY(readInt32(p, "specific-trap"));
    const ber::Element ts = TRY(p.expect(static_cast<std::uint8_t>(ValueType::TimeTicks), "time-stamp"));
    t.timeStamp = static_cast<std::uint32_t>(TRY(ber::decodeUnsigned(ts.content, 4, ts.offset)));
  } else {
    // For a GetBulkRequest the second and third integers are non-repeaters and max-repetitions.
    // They are stored without a range check, so the error texts name them by their usual role.
    m.pdu.requestId = TRY(readInt32(p, "request-id"));
    m.pdu.errorStatus = TRY(readInt32(p, "error-status"));
    m.pdu.errorIndex = TRY(readInt32(p, "error-index"));
  }
  m.pdu.varBinds = TRY(decodeVarBinds(p, m.version, origin));
  TRY(p.finish("after the variable-bindings"));
  return m;
}

// ---- Encoding ----

Result<Bytes> encodeMessage(const Message& m) {
  // Message is a plain struct that a caller can fill with any cast number, so the version is
  // checked again here before it selects the rules below.
  if (m.version != Version::V1 && m.version != Version::V2c)
    return makeError(kUnsupportedVersion, "SNMP version " + std::to_string(static_cast<std::int32_t>(m.version)) + " is not spoken");
  if (!isKnownPdu(static_cast<std::uint8_t>(m.pdu.type)) || !pduAllowed(m.version, m.pdu.type))
    return makeError(kUnsupportedPdu, std::string(pduTypeName(m.pdu.type)) + " PDU in an " +
                                          (m.version == Version::V1 ? "SNMPv1" : "SNMPv2c") + " message");
  ber::Bytes list;
  for (const VarBind& vb : m.pdu.varBinds) {
    // A fresh buffer for each binding, because its SEQUENCE length is known only once both name
    // and value are written.
    ber::Bytes b;
    TRY(ber::appendOid(b, vb.name));
    TRY(encodeValue(b, vb.value, m.version));
    wrap(list, ber::kSequence, b);
    // The list is contained in the final message, so once it passes the limit the result cannot
    // fit; stopping here avoids encoding the remaining bindings.
    if (list.size() > kMaxMessageSize) return makeError(kTooLarge, "SNMP message above 65535 bytes");
  }
  ber::Bytes pdu;
  if (m.pdu.type == PduType::TrapV1) {
    const TrapV1Header& t = m.pdu.trap;
    TRY(ber::appendOid(pdu, t.enterprise));
    ber::appendElement(pdu, static_cast<std::uint8_t>(ValueType::IpAddress), t.agentAddr);
    ber::appendSigned(pdu, ber::kInteger, t.genericTrap);
    ber::appendSigned(pdu, ber::kInteger, t.specificTrap);
    ber::appendUnsigned(pdu, static_cast<std::uint8_t>(ValueType::TimeTicks), t.timeStamp);
  } else {
    ber::appendSigned(pdu, ber::kInteger, m.pdu.requestId);
    ber::appendSigned(pdu, ber::kInteger, m.pdu.errorStatus);
    ber::appendSigned(pdu, ber::kInteger, m.pdu.errorIndex);
  }
  // The list follows the header fields as the last element. With no bindings it is still written,
  // as 30 00, because decoding expects it.
  wrap(pdu, ber::kSequence, list);

  ber::Bytes body;
  // The body is version, community, PDU in that order. Version::V2c is written as 02 01 01, and
  // the community "public" as 04 06 and its six bytes.
  ber::appendSigned(body, ber::kInteger, static_cast<std::int32_t>(m.version));
  ber::appendElement(body, ber::kOctetString,
                     ByteSpan(reinterpret_cast<const std::uint8_t*>(m.community.data()), m.community.size()));
  wrap(body, static_cast<std::uint8_t>(m.pdu.type), pdu);

  Bytes out;
  wrap(out, ber::kSequence, body);
  // The check in the loop saw only the bindings. A list of exactly 65535 bytes passes there, but
  // the headers around it push the message over the limit here.
  if (out.size() > kMaxMessageSize)
    return makeError(kTooLarge, "SNMP message of " + std::to_string(out.size()) + " bytes is above 65535");
  return out;
}

// ---- Builders ----

Message makeResponse(const Message& request) {
  // Error status and index keep their default of 0. They are not copied from the request, where a
  // GetBulkRequest uses those places for its repetition counts.
  Message out;
  out.version = request.version;
  out.community = request.community;
  out.pdu.type = PduType::Response;
  out.pdu.requestId = request.pdu.requestId;
  out.pdu.varBinds = request.pdu.varBinds;
  return out;
}

// For replies whose bindings differ from those asked for, or that report an error. errorIndex is
// taken as given, and nothing checks that it points at one of the bindings.
Message makeResponse(const Message& request, std::vector<VarBind> varBinds, ErrorStatus status, std::int32_t errorIndex) {
  Message out;
  out.version = request.version;
  out.community = request.community;
  out.pdu.type = PduType::Response;
  out.pdu.requestId = request.pdu.requestId;
  out.pdu.errorStatus = static_cast<std::int32_t>(status);
  out.pdu.errorIndex = errorIndex;
  out.pdu.varBinds = std::move(varBinds);
  return out;
}

// The request id and error fields stay 0; encodeMessage does not write them for this kind of PDU.
Message makeTrapV1(std::string community, TrapV1Header header, std::vector<VarBind> varBinds) {
  Message out;
  out.version = Version::V1;
  out.community = std::move(community);
  out.pdu.type = PduType::TrapV1;
  out.pdu.trap = std::move(header);
  out.pdu.varBinds = std::move(varBinds);
  return out;
}

namespace {
// Common body of makeTrapV2 and makeInform, which differ only in the PDU tag. It does not check
// type, so callers have to pass one of those two kinds.
Message notificationV2(PduType type, std::string community, std::int32_t requestId, std::uint32_t sysUpTime, Oid trapOid,
                       std::vector<VarBind> varBinds) {
  Message out;
  out.version = Version::V2c;
  out.community = std::move(community);
  out.pdu.type = type;
  out.pdu.requestId = requestId;
  // Room for the two leading bindings as well: three given bindings make five in all, with no
  // reallocation on the way.
  out.pdu.varBinds.reserve(varBinds.size() + 2);
  // SNMPv2 notifications identify themselves by position: uptime first, trap identifier second.
  // Receivers rely on this, so the caller's bindings have to come after both.
  out.pdu.varBinds.push_back({kSysUpTime0, Value::timeTicks(sysUpTime)});
  out.pdu.varBinds.push_back({kSnmpTrapOid0, Value::objectId(std::move(trapOid))});
  for (VarBind& vb : varBinds) out.pdu.varBinds.push_back(std::move(vb));
  return out;
}
}  // namespace

Message makeTrapV2(std::string community, std::int32_t requestId, std::uint32_t sysUpTime, Oid trapOid,
                   std::vector<VarBind> varBinds) {
  return notificationV2(PduType::TrapV2, std::move(community), requestId, sysUpTime, std::move(trapOid), std::move(varBinds));
}

// Unlike a trap, an inform is answered with a Response carrying the same request id, so the caller
// needs an id it can match to the answer.
Message makeInform(std::string community, std::int32_t requestId, std::uint32_t sysUpTime, Oid trapOid,
                   std::vector<VarBind> varBinds) {
  return notificationV2(PduType::InformRequest, std::move(community), requestId, sysUpTime, std::move(trapOid),
                        std::move(varBinds));
}

// ---- Names ----

std::string_view pduTypeName(PduType type) {
  // The names also appear in the error texts of decoding and encoding. Values outside the enum
  // give "unknown", which encodeMessage relies on when it reports a bad type.
  switch (type) {
    case PduType::GetRequest: return "GetRequest";
    case PduType::GetNextRequest: return "GetNextRequest";
    case PduType::Response: return "Response";
    case PduType::SetRequest: return "SetRequest";
    case PduType::TrapV1: return "Trap";
    case PduType::GetBulkRequest: return "GetBulkRequest";
    case PduType::InformRequest: return "InformRequest";
    case PduType::TrapV2: return "SNMPv2-Trap";
    case PduType::Report: return "Report";
  }
  return "unknown";
}

// Takes the raw integer and not ErrorStatus, since a peer can send any number. The table is
// indexed by the status, so its order has to match the enum: 2 gives "noSuchName", 18 the last
// name, and 19 "unknown".
std::string_view errorStatusName(std::int32_t status) {
  static constexpr std::string_view kNames[] = {
      "noError",    "tooBig",      "noSuchName",        "badValue",     "readOnly",   "genErr",
      "noAccess",   "wrongType",   "wrongLength",       "wrongEncoding", "wrongValue", "noCreation",
      "inconsistentValue", "resourceUnavailable", "commitFailed", "undoFailed", "authorizationError",
      "notWritable", "inconsistentName"};
  // The negative test comes first; the cast to an unsigned size is then exact, and the index stays
  // inside the table.
  if (status < 0 || static_cast<std::size_t>(status) >= std::size(kNames)) return "unknown";
  return kNames[status];
}

// Also the source of what Value::toText returns for the three exception values, so changing those
// strings changes the text of values, not just of errors.
std::string_view valueTypeName(ValueType type) {
  switch (type) {
    case ValueType::Integer: return "INTEGER";
    case ValueType::OctetString: return "OCTET STRING";
    case ValueType::Null: return "NULL";
    case ValueType::ObjectId: return "OBJECT IDENTIFIER";
    case ValueType::IpAddress: return "IpAddress";
    case ValueType::Counter32: return "Counter32";
    case ValueType::Gauge32: return "Gauge32";
    case ValueType::TimeTicks: return "TimeTicks";
    case ValueType::Opaque: return "Opaque";
    case ValueType::NsapAddress: return "NsapAddress";
    case ValueType::Counter64: return "Counter64";
    case ValueType::UInteger32: return "UInteger32";
    case ValueType::NoSuchObject: return "noSuchObject";
    case ValueType::NoSuchInstance: return "noSuchInstance";
    case ValueType::EndOfMibView: return "endOfMibView";
  }
  return "unknown";
}

}  // namespace kestrova::snmp
