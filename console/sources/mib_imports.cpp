#include "console/sources/mib_imports.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "console/sources/mib_prepare.h"
#include "platform/paths.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

struct Token {
  std::string_view text;
  std::size_t at{};
};

bool identifierChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The tokens of ASN.1 text without comments ("--" to the end of the line or the next "--") and with
// each string as one token.
std::vector<Token> tokens(std::string_view t) {
  std::vector<Token> out;
  std::size_t i = 0;
  while (i < t.size()) {
    const char c = t[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
    } else if (t.substr(i, 2) == "--") {
      i += 2;
      while (i < t.size() && t[i] != '\n' && t.substr(i, 2) != "--") ++i;
      if (t.substr(i, 2) == "--") i += 2;
    } else if (c == '"') {
      const std::size_t end = t.find('"', i + 1);
      const std::size_t stop = end == std::string_view::npos ? t.size() : end + 1;
      out.push_back({t.substr(i, stop - i), i});
      i = stop;
    } else if (t.substr(i, 3) == "::=") {
      out.push_back({t.substr(i, 3), i});
      i += 3;
    } else if (identifierChar(c)) {
      std::size_t j = i;
      // An identifier ends before a comment that follows it directly.
      while (j < t.size() && identifierChar(t[j]) && t.substr(j, 2) != "--") ++j;
      if (j == i) ++j;
      out.push_back({t.substr(i, j - i), i});
      i = j;
    } else {
      out.push_back({t.substr(i, 1), i});
      ++i;
    }
  }
  return out;
}

// The definitions of a module of the cycle as they join another module: a MODULE-IDENTITY becomes a
// plain OBJECT IDENTIFIER at the same place (a module has one identity, the first statement).
std::string bodyToJoin(std::string_view text, const MibModuleText& m) {
  const std::string_view body = text.substr(m.bodyBegin, m.bodyEnd - m.bodyBegin);
  const std::vector<Token> ts = tokens(body);
  std::string out;
  std::size_t copied = 0;
  for (std::size_t k = 0; k < ts.size(); ++k) {
    if (ts[k].text != "MODULE-IDENTITY") continue;
    std::size_t assign = k + 1;
    while (assign < ts.size() && ts[assign].text != "::=") ++assign;
    if (assign == ts.size()) break;
    out.append(body.substr(copied, ts[k].at - copied));
    out += "OBJECT IDENTIFIER\n";
    copied = ts[assign].at;
    k = assign;
  }
  out.append(body.substr(copied));
  return out;
}

}  // namespace

std::optional<MibModuleText> parseMibModuleText(std::string_view text) {
  const std::vector<Token> ts = tokens(text);
  if (ts.size() < 4 || ts[1].text != "DEFINITIONS") return std::nullopt;
  MibModuleText m;
  m.name = std::string(ts[0].text);
  std::size_t k = 2;
  while (k < ts.size() && ts[k].text != "BEGIN") ++k;
  if (k == ts.size()) return std::nullopt;
  m.bodyBegin = ts[k].at + ts[k].text.size();
  ++k;
  if (k < ts.size() && ts[k].text == "IMPORTS") {
    m.importsBegin = ts[k].at;
    std::vector<std::string> symbols;
    for (++k; k < ts.size() && ts[k].text != ";"; ++k) {
      if (ts[k].text == ",") continue;
      if (ts[k].text == "FROM" && k + 1 < ts.size()) {
        m.imports.emplace_back(std::string(ts[k + 1].text), std::move(symbols));
        symbols.clear();
        ++k;
        continue;
      }
      symbols.emplace_back(ts[k].text);
    }
    if (k == ts.size()) return std::nullopt;
    m.importsEnd = m.bodyBegin = ts[k].at + 1;
  }
  std::size_t end = ts.size();
  while (end > k && ts[end - 1].text != "END") --end;
  if (end == k) return std::nullopt;
  m.bodyEnd = ts[end - 1].at;
  return m;
}

std::optional<fs::path> findModuleFile(const fs::path& folder, std::string_view module) {
  for (const char* ext : {"", ".my", ".smiv1", ".smiv2", ".sming", ".mib", ".txt"})
    if (auto found = findFileNoCase(folder.string(), std::string(module) + ext)) return fs::path(*found);
  return std::nullopt;
}

std::optional<MergedMibModule> mergeImportCycle(const fs::path& folder, std::string_view text) {
  const std::optional<MibModuleText> self = parseMibModuleText(text);
  if (!self || self->imports.empty()) return std::nullopt;

  // The modules of the folder as far as imports lead from this one, each read once.
  struct Known {
    std::string text;
    std::optional<MibModuleText> parts;
  };
  std::map<std::string, Known> modules;
  modules[self->name] = {std::string(text), self};
  std::function<const Known&(const std::string&)> known = [&](const std::string& name) -> const Known& {
    if (auto it = modules.find(name); it != modules.end()) return it->second;
    Known k;
    if (auto file = findModuleFile(folder, name))
      if (auto bytes = readFileBytes(*file); bytes.ok()) {
        k.text = std::move(*bytes);
        k.parts = parseMibModuleText(k.text);
        if (k.parts && k.parts->name != name) k.parts.reset();
      }
    return modules.emplace(name, std::move(k)).first->second;
  };
  auto reachable = [&](const std::string& from) {
    std::set<std::string> seen;
    std::vector<std::string> todo{from};
    while (!todo.empty()) {
      const std::string name = todo.back();
      todo.pop_back();
      const Known& k = known(name);
      if (!k.parts) continue;
      for (const auto& [imported, symbols] : k.parts->imports)
        if (seen.insert(imported).second) todo.push_back(imported);
    }
    return seen;
  };

  const std::set<std::string> fromSelf = reachable(self->name);
  if (!fromSelf.contains(self->name)) return std::nullopt;
  MergedMibModule merged;
  for (const std::string& name : fromSelf)
    if (name != self->name && reachable(name).contains(self->name)) merged.cycle.push_back(name);
  if (merged.cycle.empty()) return std::nullopt;
  const std::set<std::string> inCycle(merged.cycle.begin(), merged.cycle.end());

  // The imports of all of them from outside the cycle, by module, each symbol once.
  std::vector<std::pair<std::string, std::vector<std::string>>> imports;
  auto addImports = [&](const MibModuleText& m) {
    for (const auto& [module, symbols] : m.imports) {
      if (module == self->name || inCycle.contains(module)) continue;
      auto group = std::find_if(imports.begin(), imports.end(), [&](const auto& g) { return g.first == module; });
      if (group == imports.end()) group = imports.insert(imports.end(), {module, {}});
      for (const std::string& s : symbols)
        if (std::find(group->second.begin(), group->second.end(), s) == group->second.end()) group->second.push_back(s);
    }
  };
  addImports(*self);
  for (const std::string& name : merged.cycle) addImports(*modules.at(name).parts);

  std::string clause = "IMPORTS";
  for (std::size_t g = 0; g < imports.size(); ++g) {
    clause += g == 0 ? " " : " ";
    for (std::size_t s = 0; s < imports[g].second.size(); ++s) clause += (s == 0 ? "" : ", ") + imports[g].second[s];
    clause += " FROM " + imports[g].first;
  }
  clause += ";";
  // The clause takes as many lines as the one it replaces, so the module's own lines stay where they are.
  const std::string_view old = text.substr(self->importsBegin, self->importsEnd - self->importsBegin);
  clause.append(static_cast<std::size_t>(std::count(old.begin(), old.end(), '\n')), '\n');

  merged.text = std::string(text.substr(0, self->importsBegin)) + clause +
                std::string(text.substr(self->importsEnd, self->bodyEnd - self->importsEnd));
  merged.ownLines = static_cast<int>(std::count(merged.text.begin(), merged.text.end(), '\n')) + 1;
  for (const std::string& name : merged.cycle) {
    const Known& k = modules.at(name);
    merged.text += "\r\n-- from " + name + "\r\n" + bodyToJoin(k.text, *k.parts) + "\r\n";
  }
  merged.text += "END\r\n";
  return merged;
}

}  // namespace kestrova
