// The BER primitives of SNMP: a bounded reader of tag-length-value elements and canonical writers.
// Every read is checked against the bytes that are left; nothing is read past them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/snmp/oid.h"

namespace kestrova::snmp::ber {

using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;

// Universal tags used by SNMP.
inline constexpr std::uint8_t kInteger = 0x02;
inline constexpr std::uint8_t kOctetString = 0x04;
inline constexpr std::uint8_t kNull = 0x05;
inline constexpr std::uint8_t kObjectId = 0x06;
inline constexpr std::uint8_t kSequence = 0x30;

// One element: its tag, its content and where the element starts in the whole message.
struct Element {
  std::uint8_t tag{};
  ByteSpan content;
  std::size_t offset{};
};

// Reads the elements of one level in order. `origin` is the start of the whole message, for offsets in errors.
class Reader {
 public:
  Reader(ByteSpan data, const std::uint8_t* origin) : data_(data), origin_(origin) {}

  bool atEnd() const { return pos_ == data_.size(); }
  // The next element: low-tag-number form only, definite length (short or long form of 1 to 4 bytes)
  // that fits in the bytes left. Indefinite lengths are refused.
  Result<Element> next();
  // The next element, which must carry `tag`; `what` names it in the error.
  Result<Element> expect(std::uint8_t tag, std::string_view what);
  // Refuses bytes left over after the last expected element.
  Result<void> finish(std::string_view what) const;

 private:
  ByteSpan data_;
  const std::uint8_t* origin_;
  std::size_t pos_ = 0;
};

// The error of a malformed message, naming the byte where the fault starts.
Error malformedAt(std::size_t offset, std::string_view why);

// Content decoders. `offset` is the element's position, for the error text.
// A signed integer of at most maxBytes content bytes (two's complement, at least one byte).
Result<std::int64_t> decodeSigned(ByteSpan content, std::size_t maxBytes, std::size_t offset);
// An unsigned integer of widthBytes (4 or 8): at most widthBytes content bytes, or widthBytes + 1 with a
// leading zero byte. A negative encoding (a common agent fault) is read modulo 2^(8 * widthBytes), as the
// net-snmp tools read it.
Result<std::uint64_t> decodeUnsigned(ByteSpan content, std::size_t widthBytes, std::size_t offset);
// An object identifier of at most Oid::kMaxArcs sub-identifiers, each minimal and in 32 bits.
Result<Oid> decodeOid(ByteSpan content, std::size_t offset);

// Canonical writers: definite minimal lengths, minimal two's-complement integers.
void appendLength(Bytes& out, std::size_t length);
void appendElement(Bytes& out, std::uint8_t tag, ByteSpan content);
void appendSigned(Bytes& out, std::uint8_t tag, std::int64_t value);
// Unsigned values get a leading zero byte when their high bit is set.
void appendUnsigned(Bytes& out, std::uint8_t tag, std::uint64_t value);
// Needs 2 to kMaxArcs sub-identifiers, the first 0, 1 or 2, the second below 40 under 0 and 1,
// and 40 * first + second within 32 bits.
Result<void> appendOid(Bytes& out, const Oid& oid);

}  // namespace kestrova::snmp::ber
