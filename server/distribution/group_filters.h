// The node-name and message filters of the support groups, compiled once and kept from check to check:
// a group's filter column is looked up by its text, so a filter is split and compiled again only when
// its text changes. Each check registers the texts of its events and learns, per pattern, which of
// them it matches, comparing each pattern once with each text that holds its neighbouring literals.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "server/distribution/queue_files.h"
#include "server/runtime/server.h"
#include "server/runtime/wildcard.h"

namespace kestrova {

// A combined filter split into its non-empty parts.
struct SplitFilter {
  std::vector<std::string> parts;
  std::string op;
};
SplitFilter splitFilter(Server& s, std::string_view filter, std::string_view op);

// The filters of one field (node name or message) and the distinct texts of that field in this check.
// The errors of invalid patterns are reported at every use of the filter, as many as the comparisons
// of its parts, one by one, would have reported.
class FieldFilters {
 public:
  // Forgets the texts of the last check (the compiled filters stay).
  void beginCheck();
  // Registers the next event of the check by its text, which must stay in place until the check ends;
  // returns the id of the text.
  int addEvent(std::string_view text);
  // The id of a group's filter column and operator (texts of the check are all registered first).
  int filterId(Server& s, std::string_view filter, std::string_view op, bool caseSensitive);
  bool passes(Server& s, int filter, int text);
  // Whether a use of the filter can report errors (a part is an invalid pattern).
  bool reportsErrors(int filter) const { return filters_[static_cast<std::size_t>(filter)].anyInvalid; }
  // The events (bits by event number from 0) whose text passes a filter that reports no errors.
  const std::uint64_t* passingEvents(int filter);
  // Drops every compiled filter when one that is kept was not used in this check (a filter changed or
  // a group left): the next check compiles what it uses again.
  void endCheck();

  // How many patterns are compiled (for tests).
  std::size_t patternCount() const { return patterns_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view t) const { return std::hash<std::string_view>{}(t); }
  };
  template <class V>
  using TextMap = std::unordered_map<std::string, V, Hash, std::equal_to<>>;

  struct Pattern {
    CompiledPattern compiled;
    CompareMode mode{};
  };
  struct Filter {
    std::vector<int> parts;  // pattern ids
    CompareMode mode{};
    bool notEqual{};
    bool anyInvalid{};
  };
  // What a check has worked out for one filter: its answer per text and, when a part is invalid, the
  // errors met before that answer.
  struct FilterAnswers {
    bool ready{};
    std::vector<std::int8_t> invalidMet;
  };
  // The texts in one mode: their keys, and per hash of neighbouring keys the texts that hold it.
  struct ModeTexts {
    bool ready{};
    std::vector<TextKeys> keys;
    std::vector<std::uint64_t> byPair;  // kPairBits sets of words_ words each
  };

  int compiledFilterId(const SplitFilter& f, CompareMode mode);
  int patternId(const std::string& pattern, CompareMode mode);
  std::uint64_t* patternSet(int pattern) { return patternBits_.data() + static_cast<std::size_t>(pattern) * words_; }
  std::uint64_t* filterSet(int filter) { return filterBits_.data() + static_cast<std::size_t>(filter) * words_; }
  const ModeTexts& textsIn(CompareMode mode);
  const std::uint64_t* matched(int pattern);
  void work(int filter);

  struct Raw {
    int filter{}, index{};
  };

  void start();

  // Kept from check to check.
  TextMap<Raw> rawIds_;      // mode, operator and column text -> filter
  TextMap<int> filterIds_;   // mode, operator and parts -> filter
  TextMap<int> patternIds_;  // mode and pattern -> pattern
  std::vector<Pattern> patterns_;
  std::vector<Filter> filters_;
  std::string key_;  // the key being looked up

  // This check's texts and what it has worked out; the sets of every pattern and filter in one block.
  std::unordered_map<std::string_view, int> textIds_;
  std::vector<std::string_view> texts_;
  std::vector<int> eventTexts_;  // the text id of each event
  std::size_t words_{}, eventWords_{};
  std::vector<std::uint64_t> eventBits_;
  std::vector<char> eventsReady_;
  std::vector<std::uint64_t> patternBits_, filterBits_;
  std::vector<char> patternReady_;
  std::vector<FilterAnswers> answers_;
  std::vector<char> rawUsed_;
  std::size_t rawUsedCount_{};
  std::array<ModeTexts, 2> modes_;
  bool started_{};
};

// The filters of both fields, kept by the server between checks; with the hold-queue look-ups, whose
// storage one check leaves to the next.
struct GroupFilters {
  FieldFilters nodes, messages;
  HeldLines held;
};

}  // namespace kestrova
