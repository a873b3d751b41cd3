/*
 * Finds the name and imports of MIB modules, indexes the modules of a folder, and rewrites modules
 * that import each other in a circle so that one host module holds the definitions of all. A small
 * scanner feeds the header reader, which records offsets into the text; the rewriting steps later
 * cut and splice the original text at those offsets. The index reads a module's header when it is
 * first asked for and keeps it, and the import graph made of these headers serves both the search
 * for cycles and the search for the deepest nesting. Component numbers are valid only together
 * with the component list, so both are dropped when a module's file or imports change.
 */
#include "console/mib/mib_imports.h"

#include <algorithm>

#include "console/mib/mib_prepare.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// A view into the scanned text and its offset there; it must not outlive that text.
struct Token {
  std::string_view text;
  std::size_t at{};
};

bool identifierChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The tokens of ASN.1 text one by one, without comments ("--" to the end of the line or the next "--")
// and with each string as one token.
class Tokens {
 public:
  explicit Tokens(std::string_view text) : t_(text) {}

  // The order of the tests matters: "-" is also an identifier character, so a comment has to be
  // recognised before an identifier is tried.
  std::optional<Token> next() {
    while (i_ < t_.size()) {
      const char c = t_[i_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        ++i_;
      } else if (t_.substr(i_, 2) == "--") {
        i_ += 2;
        while (i_ < t_.size() && t_[i_] != '\n' && t_.substr(i_, 2) != "--") ++i_;
        // A closing "--" is consumed and scanning goes on behind it, so "-- x -- END" still yields
        // END. A comment ended by a line break or the end of the text has nothing more to skip.
        if (t_.substr(i_, 2) == "--") i_ += 2;
      } else if (c == '"') {
        // An unclosed string runs to the end of the text. Taking strings whole keeps words such as
        // END or IMPORTS in a description from being read as keywords.
        const std::size_t end = t_.find('"', i_ + 1);
        return take(end == std::string_view::npos ? t_.size() : end + 1);
      } else if (t_.substr(i_, 3) == "::=") {
        return take(i_ + 3);
      } else if (identifierChar(c)) {
        std::size_t j = i_;
        // An identifier ends before a comment that follows it directly.
        while (j < t_.size() && identifierChar(t_[j]) && t_.substr(j, 2) != "--") ++j;
        return take(j == i_ ? j + 1 : j);
      } else {
        return take(i_ + 1);
      }
    }
    return std::nullopt;
  }

 private:
  Token take(std::size_t end) {
    const Token token{t_.substr(i_, end - i_), i_};
    i_ = end;
    return token;
  }

  std::string_view t_;
  std::size_t i_{};
};

// The module's name, BEGIN and its IMPORTS clause; `in` stands after them.
std::optional<MibModuleText> readHeader(Tokens& in) {
  MibModuleText m;
  auto name = in.next();
  auto definitions = in.next();
  if (!name || !definitions || definitions->text != "DEFINITIONS") return std::nullopt;
  m.name = std::string(name->text);
  std::optional<Token> t;
  while ((t = in.next()) && t->text != "BEGIN") {
  }
  if (!t) return std::nullopt;
  m.bodyBegin = t->at + t->text.size();
  // Peeks at the first token after BEGIN: a text without IMPORTS starts its definitions there.
  Tokens after = in;
  // Only the copy moves here. Without IMPORTS, `in` still stands directly after BEGIN, and the
  // caller sees every token of the body.
  t = after.next();
  if (!t || t->text != "IMPORTS") return m;
  in = after;
  m.importsBegin = t->at;
  std::vector<std::string> symbols;
  // Symbols pile up until FROM names their module: "a, b FROM X c FROM Y;" gives X with a and b,
  // then Y with c.
  while ((t = in.next()) && t->text != ";") {
    if (t->text == ",") continue;
    if (t->text == "FROM") {
      const auto module = in.next();
      if (!module) return std::nullopt;
      m.imports.emplace_back(std::string(module->text), std::move(symbols));
      // A vector that was moved from has no guaranteed content, so it is emptied before the next
      // group.
      symbols.clear();
      continue;
    }
    symbols.emplace_back(t->text);
  }
  if (!t) return std::nullopt;
  // The body starts after the semicolon, which keeps the IMPORTS clause out of what is joined to
  // another module.
  m.importsEnd = m.bodyBegin = t->at + 1;
  return m;
}

// The definitions of a module of the cycle as they join another module: a MODULE-IDENTITY becomes a
// plain OBJECT IDENTIFIER at the same place (a module has one identity, the first statement).
std::string bodyToJoin(std::string_view text, const MibModuleText& m) {
  const std::string_view body = text.substr(m.bodyBegin, m.bodyEnd - m.bodyBegin);
  std::string out;
  // Offset in body up to which the text is already in out; the token offsets count from the start
  // of body too.
  std::size_t copied = 0;
  Tokens in(body);
  for (auto t = in.next(); t; t = in.next()) {
    if (t->text != "MODULE-IDENTITY") continue;
    auto assign = in.next();
    while (assign && assign->text != "::=") assign = in.next();
    if (!assign) break;
    out.append(body.substr(copied, t->at - copied));
    out += "OBJECT IDENTIFIER\n";
    // The assignment itself is kept: "foo MODULE-IDENTITY ... ::= { bar 1 }" becomes "foo OBJECT
    // IDENTIFIER", a line break, and "::= { bar 1 }".
    copied = assign->at;
  }
  out.append(body.substr(copied));
  return out;
}

// Adds symbols imported from `module` to the groups, each symbol once, a new group at the end.
void addImports(std::vector<MibImportGroup>& groups, const std::string& module, const std::vector<std::string>& symbols) {
  auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == module; });
  if (group == groups.end()) group = groups.insert(groups.end(), {module, {}});
  for (const std::string& s : symbols)
    if (std::find(group->second.begin(), group->second.end(), s) == group->second.end()) group->second.push_back(s);
}

// The text up to the end of its definitions with another IMPORTS clause, of as many lines as the one
// it replaces, so that the definitions keep their lines.
std::string withImports(std::string_view text, const MibModuleText& m, const std::vector<MibImportGroup>& groups,
                        std::size_t upTo) {
  std::string clause = "IMPORTS";
  for (const auto& [module, symbols] : groups) {
    clause += " ";
    for (std::size_t s = 0; s < symbols.size(); ++s) clause += (s == 0 ? "" : ", ") + symbols[s];
    clause += " FROM " + module;
  }
  clause += ";";
  const std::string_view old = text.substr(m.importsBegin, m.importsEnd - m.importsBegin);
  clause.append(static_cast<std::size_t>(std::count(old.begin(), old.end(), '\n')), '\n');
  return std::string(text.substr(0, m.importsBegin)) + clause + std::string(text.substr(m.importsEnd, upTo - m.importsEnd));
}

std::vector<std::string> modulesOf(const std::vector<MibImportGroup>& groups) {
  std::vector<std::string> out;
  for (const auto& g : groups) out.push_back(g.first);
  return out;
}

int lineCount(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1; }

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::optional<MibModuleText> parseMibModuleText(std::string_view text) {
  Tokens in(text);
  std::optional<MibModuleText> m = readHeader(in);
  if (!m) return std::nullopt;
  std::optional<std::size_t> end;
  // The last END counts, because a MACRO definition in the body closes with an END of its own.
  for (auto t = in.next(); t; t = in.next())
    if (t->text == "END") end = t->at;
  if (!end) return std::nullopt;
  m->bodyEnd = *end;
  return m;
}

// Stops after the imports and does not look for END, so a text that lacks it still yields a header
// here, though parseMibModuleText refuses it.
std::optional<MibModuleHeader> parseMibModuleHeader(std::string_view text) {
  Tokens in(text);
  std::optional<MibModuleText> m = readHeader(in);
  if (!m) return std::nullopt;
  return MibModuleHeader{std::move(m->name), modulesOf(m->imports)};
}

// ---- The index ----

MibModuleIndex::MibModuleIndex(fs::path folder) : folder_(std::move(folder)) {
  std::error_code ec;
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (!it->is_directory(kind)) files_.insert(it->path().filename().string());
  }
}

std::optional<fs::path> MibModuleIndex::findFile(std::string_view module) const {
  std::string name(module);
  // The first pass tries the name as written, the second in ASCII lower case: for IF-MIB, "IF-MIB"
  // through "IF-MIB.txt" come before "if-mib" and "if-mib.my". Within a pass the order of the
  // extensions decides.
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) std::transform(name.begin(), name.end(), name.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    for (const char* ext : {"", ".my", ".smiv1", ".smiv2", ".sming", ".mib", ".txt"})
      if (files_.contains(name + ext)) return folder_ / (name + ext);
  }
  return std::nullopt;
}

// Looks a module up once and keeps the result, a missing file included. Callers hold references to
// an entry's imports while further entries are added, so modules_ must be a container whose
// elements stay in place.
MibModuleIndex::Module& MibModuleIndex::entry(const std::string& name) {
  auto [it, fresh] = modules_.try_emplace(name);
  Module& m = it->second;
  if (!fresh) return m;
  m.file = findFile(name);
  if (m.file)
    if (auto bytes = readFileBytes(*m.file); bytes.ok())
      // A file that holds another module imports nothing of this one.
      if (auto header = parseMibModuleHeader(*bytes); header && header->name == name) m.imports = std::move(header->imports);
  return m;
}

std::optional<fs::path> MibModuleIndex::fileOf(const std::string& module) { return entry(module).file; }

const std::vector<std::string>& MibModuleIndex::importsOf(const std::string& module) { return entry(module).imports; }

void MibModuleIndex::provide(const MibModuleHeader& header, const fs::path& file) {
  auto found = modules_.find(header.name);
  // Providing the same facts again leaves the cycles already worked out intact.
  if (found != modules_.end() && found->second.file == file && found->second.imports == header.imports) return;
  Module& m = modules_[header.name];
  m.file = file;
  m.imports = header.imports;
  // The cycles worked out with the module's former imports no longer hold.
  for (auto& [name, known] : modules_) known.component = -1;
  components_.clear();
}

std::optional<std::string> MibModuleIndex::textOf(const std::string& module) {
  const Module& m = entry(module);
  if (!m.file) return std::nullopt;
  auto bytes = readFileBytes(*m.file);
  if (!bytes.ok()) return std::nullopt;
  return std::move(*bytes);
}

// Tarjan's strongly connected components over the modules reached from `root` that have none yet,
// without recursion (a chain of imports may be long).
void MibModuleIndex::assignComponents(const std::string& root) {
  if (entry(root).component >= 0) return;
  struct Visit {
    // index is the order of discovery, low the smallest index known to be reachable through
    // modules still on the stack.
    int index, low;
    bool onStack;
  };
  std::map<std::string, Visit, std::less<>> visits;
  std::vector<std::string> stack;
  struct Frame {
    std::string name;
    std::size_t next{};
  };
  std::vector<Frame> frames;
  auto open = [&](const std::string& name) {
    const int n = static_cast<int>(visits.size());
    visits[name] = {n, n, true};
    stack.push_back(name);
    frames.push_back({name});
  };
  open(root);
  while (!frames.empty()) {
    // A copy, because open adds to frames and may move the strings held there.
    const std::string name = frames.back().name;
    const std::vector<std::string>& imports = entry(name).imports;
    if (frames.back().next < imports.size()) {
      const std::string& to = imports[frames.back().next++];
      // A module that already has a component is finished and can not be in a cycle with the one
      // at hand.
      if (entry(to).component >= 0) continue;
      if (auto seen = visits.find(to); seen == visits.end())
        open(to);
      else if (seen->second.onStack)
        visits[name].low = std::min(visits[name].low, seen->second.index);
      continue;
    }
    frames.pop_back();
    const Visit done = visits[name];
    // Hands the result up to the importing module, as the return from a recursive call would.
    if (!frames.empty()) visits[frames.back().name].low = std::min(visits[frames.back().name].low, done.low);
    // Only the first discovered module of a component keeps low equal to index. With A importing B
    // and B importing A, B gets index 1 and low 0 and is passed over; A has 0 and 0 and takes both
    // off the stack.
    if (done.low != done.index) continue;
    std::vector<std::string> members;
    const int id = static_cast<int>(components_.size());
    do {
      members.push_back(stack.back());
      entry(stack.back()).component = id;
      visits[stack.back()].onStack = false;
      stack.pop_back();
    } while (members.back() != name);
    std::reverse(members.begin(), members.end());
    components_.push_back(std::move(members));
  }
}

// Returns the cycles that the module reaches, imported ones first: if A and B form a cycle that
// imports from the cycle of C and D, the latter comes first.
std::vector<std::vector<std::string>> MibModuleIndex::cyclesFrom(const std::string& module) {
  assignComponents(module);
  // The components reached, each after those it imports from (depth first, in post-order).
  std::vector<std::vector<std::string>> cycles;
  std::set<int> seen;
  struct Frame {
    int component;
    std::vector<int> next;
    std::size_t at{};
  };
  std::vector<Frame> frames;
  auto open = [&](int component) {
    seen.insert(component);
    Frame f{component, {}};
    for (const std::string& member : components_[static_cast<std::size_t>(component)])
      for (const std::string& to : entry(member).imports)
        if (const int c = entry(to).component; c != component) f.next.push_back(c);
    frames.push_back(std::move(f));
  };
  open(entry(module).component);
  while (!frames.empty()) {
    Frame& f = frames.back();
    if (f.at < f.next.size()) {
      // open may move the frames, so f is not used after it and is fetched anew in the next round.
      if (const int c = f.next[f.at++]; !seen.contains(c)) open(c);
      continue;
    }
    // A component of one module is no cycle to merge, even if the module imports itself.
    if (components_[static_cast<std::size_t>(f.component)].size() > 1)
      cycles.push_back(components_[static_cast<std::size_t>(f.component)]);
    frames.pop_back();
  }
  return cycles;
}

std::vector<std::string> MibModuleIndex::nestingChain(const std::string& module, const std::vector<std::string>& imports,
                                                      const std::function<bool(const std::string&)>& loaded) {
  // libsmi loads each import of a clause in turn, and a module once it has begun to parse it.
  std::vector<std::string> path{module}, deepest{module};
  std::set<std::string, std::less<>> opened{module};
  struct Frame {
    const std::vector<std::string>* imports;
    std::size_t at{};
  };
  std::vector<Frame> frames{{&imports}};
  while (!frames.empty()) {
    Frame& f = frames.back();
    if (f.at == f.imports->size()) {
      frames.pop_back();
      // Each frame belongs to one entry of path, so both shrink together.
      path.pop_back();
      continue;
    }
    const std::string& to = (*f.imports)[f.at++];
    if (opened.contains(to) || loaded(to)) continue;
    opened.insert(to);
    const Module& m = entry(to);
    if (!m.file) continue;  // not found: nothing opened
    path.push_back(to);
    // The first of several equally long chains is kept. If M imports A and B, A imports C and C
    // imports B, the result is M, A, C, B; the later import of B by M opens nothing.
    if (path.size() > deepest.size()) deepest = path;
    frames.push_back({&m.imports});
  }
  return deepest;
}

// ---- Cycles as they load ----

std::optional<CycleModuleText> hostOfCycle(MibModuleIndex& index, const std::string& host, std::string_view hostText,
                                           const std::vector<std::string>& cycle) {
  const std::optional<MibModuleText> self = parseMibModuleText(hostText);
  if (!self || self->name != host) return std::nullopt;
  struct Member {
    std::string text;
    MibModuleText parts;
  };
  std::vector<Member> others;
  for (const std::string& name : cycle) {
    if (name == host) continue;
    std::optional<std::string> text = index.textOf(name);
    std::optional<MibModuleText> parts = text ? parseMibModuleText(*text) : std::nullopt;
    // One member that can not be read, or whose file holds another module, gives up the whole
    // merge; a host that lacks some definitions is never returned.
    if (!parts || parts->name != name) return std::nullopt;
    others.push_back({std::move(*text), std::move(*parts)});
  }

  // The imports of all of them from outside the cycle, by module, each symbol once.
  std::vector<MibImportGroup> groups;
  auto outside = [&](const MibModuleText& m) {
    // Imports between members are dropped, since their definitions end up in the same text.
    for (const auto& [module, symbols] : m.imports)
      if (!contains(cycle, module)) addImports(groups, module, symbols);
  };
  outside(*self);
  for (const Member& m : others) outside(m.parts);

  CycleModuleText merged;
  merged.text = withImports(hostText, *self, groups, self->bodyEnd);
  // Lines up to this count have the numbers they have in the host's own text; the joined
  // definitions start on the line after.
  merged.ownLines = lineCount(merged.text);
  for (const Member& m : others) merged.text += "\r\n-- from " + m.parts.name + "\r\n" + bodyToJoin(m.text, m.parts) + "\r\n";
  merged.text += "END\r\n";
  merged.imports = modulesOf(groups);
  return merged;
}

std::optional<CycleModuleText> memberOfCycle(std::string_view text, const std::vector<std::string>& cycle,
                                             const std::string& host) {
  const std::optional<MibModuleText> self = parseMibModuleText(text);
  if (!self) return std::nullopt;
  std::vector<MibImportGroup> groups;
  // Imports from any member now name the host. With the cycle A, B, C and host A, "x FROM C y FROM
  // A z FROM D" becomes "x, y FROM A z FROM D".
  for (const auto& [module, symbols] : self->imports) addImports(groups, contains(cycle, module) ? host : module, symbols);
  CycleModuleText member;
  // Unlike the host, the text is kept to its very end, with its own END.
  member.text = withImports(text, *self, groups, text.size());
  member.ownLines = lineCount(member.text);
  member.imports = modulesOf(groups);
  return member;
}

}  // namespace kestrova
