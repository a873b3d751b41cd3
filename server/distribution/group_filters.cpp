/*
 * Turns a group's filter column into a small id and answers, per check, which registered texts
 * pass it. The answers are bit sets laid end to end in shared blocks, with one bit per text id. A
 * check runs in order: beginCheck, addEvent for the events, filterId, then passes or
 * passingEvents, and endCheck. The first filterId of a check sizes the sets from the texts
 * registered by then. Matching is lazy: a filter's set is worked out at its first question, and
 * pattern results are shared between the filters that contain the pattern.
 */
#include "server/distribution/group_filters.h"

#include <bit>

#include "db/vocabulary.h"
#include "server/runtime/group_match.h"

namespace kestrova {
namespace {

std::size_t at(int id) { return static_cast<std::size_t>(id); }

// Calls f(i) for every bit set in the first n words.
template <class F>
void forEachBit(const std::uint64_t* words, std::size_t n, F&& f) {
  // Clearing the lowest set bit each round visits the bits in ascending order: word 1 holding
  // 0b101000 gives 67, then 69.
  for (std::size_t w = 0; w < n; ++w)
    for (std::uint64_t bits = words[w]; bits != 0; bits &= bits - 1)
      f(w * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
}

bool has(const std::uint64_t* words, std::size_t i) { return (words[i / 64] >> (i % 64) & 1) != 0; }
void add(std::uint64_t* words, std::size_t i) { words[i / 64] |= std::uint64_t{1} << (i % 64); }

}  // namespace

SplitFilter splitFilter(Server& s, std::string_view filter, std::string_view op) {
  SplitFilter f;
  f.op = std::string(op);
  // An equality filter passes on a match of one part, so its parts are joined by "or"; any other
  // operator splits at the "and" join.
  const SplitParts parts = SplitUp(s, filter, op == kOpEqual ? kJoinOr : kJoinAnd);
  for (const auto& p : parts)
    if (!p.empty()) f.parts.push_back(p);
  return f;
}

void FieldFilters::beginCheck() {
  textIds_.clear();
  texts_.clear();
  eventTexts_.clear();
  // The per-check sets keep their old contents until the next filterId sees this flag and calls
  // start.
  started_ = false;
  for (ModeTexts& m : modes_) m = ModeTexts{};
}

int FieldFilters::addEvent(std::string_view text) {
  // Repeated texts share an id: events "A", "B", "A" get 0, 1, 0, so matching works on two texts
  // while eventTexts_ still has three entries.
  const auto [it, added] = textIds_.try_emplace(text, static_cast<int>(texts_.size()));
  if (added) texts_.push_back(text);
  eventTexts_.push_back(it->second);
  return it->second;
}

void FieldFilters::start() {
  started_ = true;
  // Rounded up to whole words, so 65 texts take two. This is the stride of each text set, and a
  // text added later could fall outside it.
  words_ = (texts_.size() + 63) / 64;
  eventWords_ = (eventTexts_.size() + 63) / 64;
  eventBits_.assign(filters_.size() * eventWords_, 0);
  eventsReady_.assign(filters_.size(), 0);
  patternBits_.assign(patterns_.size() * words_, 0);
  patternReady_.assign(patterns_.size(), 0);
  filterBits_.assign(filters_.size() * words_, 0);
  answers_.assign(filters_.size(), FilterAnswers{});
  rawUsed_.assign(rawIds_.size(), 0);
  rawUsedCount_ = 0;
}

void FieldFilters::endCheck() {
  // Equal counts mean that each kept column text was used. A check that never looked up a filter
  // proves nothing, so it drops nothing. The containers are emptied together because the maps hold
  // indexes into patterns_ and filters_; ids given out before are void afterwards.
  if (!started_ || rawUsedCount_ == rawIds_.size()) return;
  rawIds_.clear();
  filterIds_.clear();
  patternIds_.clear();
  patterns_.clear();
  filters_.clear();
}

int FieldFilters::filterId(Server& s, std::string_view filter, std::string_view op, bool caseSensitive) {
  if (!started_) start();
  // The operator's length keeps operator and filter apart: "<" with ">x" gives "1:<>x", but "<>"
  // with "x" gives "2:<>x".
  key_.assign(caseSensitive ? "B" : "T");
  key_ += std::to_string(op.size());
  key_ += ':';
  key_ += op;
  key_ += filter;
  auto it = rawIds_.find(std::string_view(key_));
  if (it == rawIds_.end()) {
    const int id = compiledFilterId(splitFilter(s, filter, op), caseSensitive ? CompareMode::Binary : CompareMode::Text);
    it = rawIds_.emplace(key_, Raw{id, static_cast<int>(rawUsed_.size())}).first;
    rawUsed_.push_back(0);
  }
  char& used = rawUsed_[at(it->second.index)];
  if (!used) {
    used = 1;
    ++rawUsedCount_;
  }
  return it->second.filter;
}

// One compiled filter serves every group that has the same parts.
int FieldFilters::compiledFilterId(const SplitFilter& f, CompareMode mode) {
  std::string key(mode == CompareMode::Binary ? "B" : "T");
  key += f.op == kOpNotEqual ? '!' : '=';
  // Length prefixes keep part lists distinct: "a" and "b" give "1:a1:b", while the single part
  // "a1:b" gives "4:a1:b".
  for (const auto& p : f.parts) key += std::to_string(p.size()) + ":" + p;
  const auto [it, added] = filterIds_.try_emplace(std::move(key), static_cast<int>(filters_.size()));
  if (added) {
    Filter c;
    c.mode = mode;
    c.notEqual = f.op == kOpNotEqual;
    for (const auto& p : f.parts) {
      c.parts.push_back(patternId(p, mode));
      c.anyInvalid = c.anyInvalid || !patterns_[at(c.parts.back())].compiled.valid;
    }
    filters_.push_back(std::move(c));
    // A filter compiled in mid-check gets zeroed sets at the end, so existing offsets hold. The
    // blocks may move, however, so a pointer from passingEvents must not be kept across a filterId
    // call.
    filterBits_.resize(filters_.size() * words_, 0);
    eventBits_.resize(filters_.size() * eventWords_, 0);
    eventsReady_.push_back(0);
    answers_.emplace_back();
  }
  return it->second;
}

int FieldFilters::patternId(const std::string& pattern, CompareMode mode) {
  std::string key(mode == CompareMode::Binary ? "B" : "T");
  key += pattern;
  const auto [it, added] = patternIds_.try_emplace(std::move(key), static_cast<int>(patterns_.size()));
  if (added) {
    patterns_.push_back({compilePattern(pattern, mode), mode});
    patternBits_.resize(patterns_.size() * words_, 0);
    patternReady_.push_back(0);
  }
  return it->second;
}

bool FieldFilters::passes(Server& s, int filter, int text) {
  if (!answers_[at(filter)].ready) work(filter);
  const auto t = at(text);
  const FilterAnswers& a = answers_[at(filter)];
  if (!a.invalidMet.empty())
    for (int i = 0; i < a.invalidMet[t]; ++i) reportInvalidPattern(s, filters_[at(filter)].mode);
  return has(filterSet(filter), t);
}

const std::uint64_t* FieldFilters::passingEvents(int filter) {
  std::uint64_t* out = eventBits_.data() + at(filter) * eventWords_;
  if (eventsReady_[at(filter)]) return out;
  eventsReady_[at(filter)] = 1;
  if (!answers_[at(filter)].ready) work(filter);
  const std::uint64_t* passed = filterSet(filter);
  // Spreads the answer per text over the events: with text ids 0, 1, 0 and only text 0 passing,
  // events 0 and 2 are set.
  for (std::size_t e = 0; e < eventTexts_.size(); ++e)
    if (has(passed, at(eventTexts_[e]))) add(out, e);
  return out;
}

const FieldFilters::ModeTexts& FieldFilters::textsIn(CompareMode mode) {
  ModeTexts& m = modes_[mode == CompareMode::Text ? 0 : 1];
  if (m.ready) return m;
  m.ready = true;
  m.keys.reserve(texts_.size());
  m.byPair.assign(TextKeys::kPairBits * words_, 0);
  for (std::size_t t = 0; t < texts_.size(); ++t) {
    m.keys.push_back(textKeys(texts_[t], mode));
    for (const std::uint16_t h : m.keys.back().pairList) add(m.byPair.data() + h * words_, t);
  }
  return m;
}

const std::uint64_t* FieldFilters::matched(int pattern) {
  std::uint64_t* out = patternSet(pattern);
  if (patternReady_[at(pattern)]) return out;
  patternReady_[at(pattern)] = 1;
  const Pattern& p = patterns_[at(pattern)];
  const ModeTexts& m = textsIn(p.mode);
  // Candidates: the texts that hold every pair of neighbouring literals of the pattern.
  std::vector<std::uint64_t> candidates(words_, ~std::uint64_t{0});
  // Bits past the last text would index beyond m.keys; 70 texts keep 6 bits of the last word. A
  // multiple of 64 is skipped, as the mask would then be 0 and clear a full word.
  if (texts_.size() % 64 != 0) candidates.back() = (std::uint64_t{1} << (texts_.size() % 64)) - 1;
  // A pattern without pairs keeps all texts as candidates. The pairs merely narrow the field;
  // matchCompiled decides.
  for (const std::uint16_t h : p.compiled.pairs)
    for (std::size_t w = 0; w < words_; ++w) candidates[w] &= m.byPair[h * words_ + w];
  forEachBit(candidates.data(), words_, [&](std::size_t t) {
    if (matchCompiled(p.compiled, m.keys[t])) add(out, t);
  });
  return out;
}

// The combined-filter rule for every text.
void FieldFilters::work(int filter) {
  answers_[at(filter)].ready = true;
  const Filter& f = filters_[at(filter)];
  // With no parts the set stays zero, so no text passes, even for a not-equal filter.
  if (f.parts.empty()) return;
  if (!f.anyInvalid) {
    for (const int id : f.parts) {
      const std::uint64_t* m = matched(id);
      std::uint64_t* passed = filterSet(filter);
      for (std::size_t w = 0; w < words_; ++w) passed[w] |= m[w];
    }
    if (f.notEqual) {
      std::uint64_t* passed = filterSet(filter);
      for (std::size_t w = 0; w < words_; ++w) passed[w] = ~passed[w];
      // The complement also sets the unused high bits of the last word; they are cleared so that
      // the set holds real text ids only.
      if (texts_.size() % 64 != 0) passed[words_ - 1] &= (std::uint64_t{1} << (texts_.size() % 64)) - 1;
    }
    return;
  }
  // Parts in order, up to the first that matches: each invalid one before it is an error.
  std::vector<std::int8_t> invalidMet(texts_.size(), 0);
  // Done text by text because the error count depends on where the match falls: with parts
  // invalid, "A*", invalid, the text "AB" meets one error and "C" meets two. An invalid part
  // counts as no match.
  for (std::size_t t = 0; t < texts_.size(); ++t) {
    bool match = false;
    for (const int id : f.parts) {
      if (!patterns_[at(id)].compiled.valid) {
        ++invalidMet[t];
      } else if (has(matched(id), t)) {
        match = true;
        break;
      }
    }
    if (match != f.notEqual) add(filterSet(filter), t);
  }
  answers_[at(filter)].invalidMet = std::move(invalidMet);
}

}  // namespace kestrova
