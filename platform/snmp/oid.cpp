/*
 * Turns dotted text or a vector of numbers into an identifier and back, and compares or extends
 * identifiers by whole sub-identifiers. The two factories return an error past kMaxArcs, while the
 * child overloads append without checking length. Extending works on a copy, so the source
 * identifier stays unchanged.
 */
#include "platform/snmp/oid.h"

#include <algorithm>
#include <charconv>

#include "platform/snmp/errors.h"

namespace kestrova::snmp {

Result<Oid> Oid::parse(std::string_view text) {
  if (text.empty()) return Oid{};
  if (text.front() == '.') text.remove_prefix(1);
  std::vector<std::uint32_t> arcs;
  std::size_t pos = 0;
  while (true) {
    // With no dot left, find gives npos and min turns it into the text's end, which also ends the
    // loop below.
    const std::size_t dot = std::min(text.find('.', pos), text.size());
    const std::string_view part = text.substr(pos, dot - pos);
    std::uint32_t arc = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), arc);
    // The end check refuses "12x", where from_chars stops early; the empty part refuses "1..3",
    // "1.3." and a lone ".".
    if (part.empty() || ec != std::errc{} || end != part.data() + part.size())
      return makeError(kBadOidText, "object identifier \"" + std::string(text) + "\": sub-identifier \"" +
                                        std::string(part) + "\" is not a 32-bit number");
    // Tested before the push, so the 128th is kept and a 129th refused.
    if (arcs.size() == kMaxArcs)
      return makeError(kBadOidText, "object identifier \"" + std::string(text) + "\" has more than 128 sub-identifiers");
    arcs.push_back(arc);
    if (dot == text.size()) break;
    pos = dot + 1;
  }
  return Oid(std::move(arcs));
}

Result<Oid> Oid::fromArcs(std::vector<std::uint32_t> arcs) {
  if (arcs.size() > kMaxArcs) return makeError(kBadOidText, "object identifier has more than 128 sub-identifiers");
  return Oid(std::move(arcs));
}

std::string Oid::toString() const {
  std::string out;
  out.reserve(arcs_.size() * 4);
  for (std::size_t i = 0; i < arcs_.size(); ++i) {
    if (i) out += '.';
    out += std::to_string(arcs_[i]);
  }
  return out;
}

bool Oid::startsWith(const Oid& prefix) const {
  // The size test must come first: equal reads as many elements of arcs_ as prefix has.
  return prefix.arcs_.size() <= arcs_.size() && std::equal(prefix.arcs_.begin(), prefix.arcs_.end(), arcs_.begin());
}

Oid Oid::child(std::uint32_t arc) const {
  Oid out = *this;
  out.arcs_.push_back(arc);
  return out;
}

Oid Oid::child(const Oid& tail) const {
  Oid out = *this;
  out.arcs_.insert(out.arcs_.end(), tail.arcs_.begin(), tail.arcs_.end());
  return out;
}

}  // namespace kestrova::snmp
