// Object identifiers: dotted text in and out, the lexicographic order that get-next walks, prefixes.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace kestrova::snmp {

class Oid {
 public:
  // At most 128 sub-identifiers of 32 bits each (RFC 2578); longer names are refused by parse and decode.
  static constexpr std::size_t kMaxArcs = 128;

  Oid() = default;
  Oid(std::initializer_list<std::uint32_t> arcs) : arcs_(arcs) {}

  // "1.3.6.1.2.1.1.1.0" or ".1.3.6..." (one leading dot, as net-snmp prints names); every
  // sub-identifier decimal without sign and in 32 bits. The empty text is the empty identifier.
  static Result<Oid> parse(std::string_view text);
  // Refuses more than kMaxArcs sub-identifiers.
  static Result<Oid> fromArcs(std::vector<std::uint32_t> arcs);

  // Dotted decimal without a leading dot ("" for the empty identifier).
  std::string toString() const;

  const std::vector<std::uint32_t>& arcs() const { return arcs_; }
  std::size_t size() const { return arcs_.size(); }
  bool empty() const { return arcs_.empty(); }
  std::uint32_t operator[](std::size_t i) const { return arcs_[i]; }

  // True when this identifier begins with every sub-identifier of prefix (an identifier is its own prefix).
  bool startsWith(const Oid& prefix) const;
  // This identifier with one or more sub-identifiers appended (capped at kMaxArcs by the caller).
  Oid child(std::uint32_t arc) const;
  Oid child(const Oid& tail) const;

  // Lexicographic by sub-identifier: a prefix sorts before everything under it (get-next order).
  friend bool operator==(const Oid&, const Oid&) = default;
  friend std::strong_ordering operator<=>(const Oid& a, const Oid& b) { return a.arcs_ <=> b.arcs_; }

 private:
  explicit Oid(std::vector<std::uint32_t> arcs) : arcs_(std::move(arcs)) {}
  std::vector<std::uint32_t> arcs_;
};

}  // namespace kestrova::snmp
