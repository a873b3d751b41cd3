#include "platform/snmp/ber.h"

#include "platform/snmp/errors.h"

namespace kestrova::snmp::ber {

Error malformedAt(std::size_t offset, std::string_view why) {
  return makeError(kMalformed, "malformed SNMP message at byte " + std::to_string(offset) + ": " + std::string(why));
}

Result<Element> Reader::next() {
  const std::size_t start = static_cast<std::size_t>(data_.data() - origin_) + pos_;
  const std::size_t left = data_.size() - pos_;
  if (left < 2) return malformedAt(start, left == 0 ? "element missing" : "element truncated");
  const std::uint8_t tag = data_[pos_];
  if ((tag & 0x1F) == 0x1F) return malformedAt(start, "multi-byte tag");
  std::size_t p = pos_ + 1;
  const std::uint8_t first = data_[p++];
  std::size_t length = first;
  if (first & 0x80) {
    const std::size_t n = first & 0x7F;
    if (n == 0) return malformedAt(start, "indefinite length");
    if (n > 4) return malformedAt(start, "length of " + std::to_string(n) + " bytes");
    if (data_.size() - p < n) return malformedAt(start, "length truncated");
    length = 0;
    for (std::size_t i = 0; i < n; ++i) length = (length << 8) | data_[p++];
  }
  if (length > data_.size() - p)
    return malformedAt(start, "length " + std::to_string(length) + " runs past the end of its container");
  Element e{tag, data_.subspan(p, length), start};
  pos_ = p + length;
  return e;
}

Result<Element> Reader::expect(std::uint8_t tag, std::string_view what) {
  const std::size_t start = static_cast<std::size_t>(data_.data() - origin_) + pos_;
  if (atEnd()) return malformedAt(start, std::string(what) + " missing");
  Element e = TRY(next());
  if (e.tag != tag) {
    static const char* hex = "0123456789abcdef";
    return malformedAt(e.offset, std::string(what) + " expected, found tag 0x" + hex[e.tag >> 4] + hex[e.tag & 15]);
  }
  return e;
}

Result<void> Reader::finish(std::string_view what) const {
  if (!atEnd())
    return malformedAt(static_cast<std::size_t>(data_.data() - origin_) + pos_,
                       std::to_string(data_.size() - pos_) + " stray bytes " + std::string(what));
  return {};
}

Result<std::int64_t> decodeSigned(ByteSpan content, std::size_t maxBytes, std::size_t offset) {
  if (content.empty()) return malformedAt(offset, "integer without content");
  if (content.size() > maxBytes) return malformedAt(offset, "integer wider than " + std::to_string(maxBytes) + " bytes");
  std::uint64_t v = (content[0] & 0x80) ? ~std::uint64_t{0} : 0;
  for (std::uint8_t b : content) v = (v << 8) | b;
  return static_cast<std::int64_t>(v);
}

Result<std::uint64_t> decodeUnsigned(ByteSpan content, std::size_t widthBytes, std::size_t offset) {
  if (content.empty()) return malformedAt(offset, "integer without content");
  if (content.size() == widthBytes + 1 && content[0] == 0) content = content.subspan(1);
  if (content.size() > widthBytes)
    return malformedAt(offset, "unsigned integer wider than " + std::to_string(widthBytes) + " bytes");
  std::uint64_t v = (content[0] & 0x80) ? ~std::uint64_t{0} : 0;
  for (std::uint8_t b : content) v = (v << 8) | b;
  if (widthBytes < 8) v &= (std::uint64_t{1} << (8 * widthBytes)) - 1;
  return v;
}

Result<Oid> decodeOid(ByteSpan content, std::size_t offset) {
  if (content.empty()) return malformedAt(offset, "object identifier without content");
  std::vector<std::uint32_t> arcs;
  std::size_t i = 0;
  while (i < content.size()) {
    if (content[i] == 0x80) return malformedAt(offset, "object identifier with a padded sub-identifier");
    std::uint64_t v = 0;
    while (true) {
      if (i == content.size()) return malformedAt(offset, "object identifier ends inside a sub-identifier");
      const std::uint8_t b = content[i++];
      v = (v << 7) | (b & 0x7F);
      if (v > 0xFFFFFFFFu) return malformedAt(offset, "object identifier with a sub-identifier above 32 bits");
      if (!(b & 0x80)) break;
    }
    if (arcs.empty()) {
      const std::uint32_t first = v < 40 ? 0 : v < 80 ? 1 : 2;
      arcs.push_back(first);
      arcs.push_back(static_cast<std::uint32_t>(v - 40 * first));
    } else {
      arcs.push_back(static_cast<std::uint32_t>(v));
    }
    if (arcs.size() > Oid::kMaxArcs) return malformedAt(offset, "object identifier with more than 128 sub-identifiers");
  }
  return Oid::fromArcs(std::move(arcs));
}

void appendLength(Bytes& out, std::size_t length) {
  if (length < 0x80) {
    out.push_back(static_cast<std::uint8_t>(length));
    return;
  }
  std::uint8_t buf[sizeof(std::size_t)];
  std::size_t n = 0;
  for (std::size_t l = length; l; l >>= 8) buf[n++] = static_cast<std::uint8_t>(l & 0xFF);
  out.push_back(static_cast<std::uint8_t>(0x80 | n));
  while (n) out.push_back(buf[--n]);
}

void appendElement(Bytes& out, std::uint8_t tag, ByteSpan content) {
  out.push_back(tag);
  appendLength(out, content.size());
  out.insert(out.end(), content.begin(), content.end());
}

void appendSigned(Bytes& out, std::uint8_t tag, std::int64_t value) {
  std::uint8_t buf[8];
  const auto u = static_cast<std::uint64_t>(value);
  for (int i = 0; i < 8; ++i) buf[i] = static_cast<std::uint8_t>(u >> (56 - 8 * i));
  std::size_t start = 0;
  // Drop leading bytes that only repeat the sign of the next one.
  while (start < 7 && ((buf[start] == 0x00 && !(buf[start + 1] & 0x80)) || (buf[start] == 0xFF && (buf[start + 1] & 0x80))))
    ++start;
  appendElement(out, tag, ByteSpan(buf + start, 8 - start));
}

void appendUnsigned(Bytes& out, std::uint8_t tag, std::uint64_t value) {
  std::uint8_t buf[9];
  buf[0] = 0;
  for (int i = 0; i < 8; ++i) buf[i + 1] = static_cast<std::uint8_t>(value >> (56 - 8 * i));
  std::size_t start = 0;
  while (start < 8 && buf[start] == 0x00 && !(buf[start + 1] & 0x80)) ++start;
  appendElement(out, tag, ByteSpan(buf + start, 9 - start));
}

Result<void> appendOid(Bytes& out, const Oid& oid) {
  const std::string text = oid.toString();
  if (oid.size() < 2) return makeError(kUnencodable, "object identifier \"" + text + "\" needs two sub-identifiers");
  if (oid.size() > Oid::kMaxArcs)
    return makeError(kUnencodable, "object identifier \"" + text.substr(0, 64) + "...\" has more than 128 sub-identifiers");
  if (oid[0] > 2 || (oid[0] < 2 && oid[1] >= 40) || (oid[0] == 2 && oid[1] > 0xFFFFFFFFu - 80))
    return makeError(kUnencodable, "object identifier \"" + text + "\" has no encoding (first two sub-identifiers)");
  Bytes content;
  content.reserve(oid.size() * 2);
  auto put = [&](std::uint32_t v) {
    std::uint8_t buf[5];
    std::size_t n = 0;
    do {
      buf[n++] = static_cast<std::uint8_t>(v & 0x7F);
      v >>= 7;
    } while (v);
    while (n > 1) content.push_back(static_cast<std::uint8_t>(buf[--n] | 0x80));
    content.push_back(buf[0]);
  };
  put(oid[0] * 40 + oid[1]);
  for (std::size_t i = 2; i < oid.size(); ++i) put(oid[i]);
  appendElement(out, kObjectId, content);
  return {};
}

}  // namespace kestrova::snmp::ber
