/*
 * Drives libsmi, whose definitions and settings are global to the process, so one parser exists at
 * a time and the static error handler reaches it through a file-level pointer. A load reads the
 * module's header, registers its file with the import index, loads the import cycles it reaches
 * from rewritten text, and then loads the module itself unless libsmi already holds it. Each of
 * these loads passes through one method that refuses import chains nested too deep, collects the
 * errors and refreshes the set of loaded modules. The traps are then read from libsmi's nodes and
 * copied into plain strings.
 */
#include "console/mib/mib_parser.h"

#include <algorithm>
#include <charconv>
#include <optional>

// smi.h names a parameter "class"; the macro only renames that parameter for C++.
#define class smiClassName
#include <smi.h>
#undef class

#include "console/mib/mib_imports.h"
#include "console/mib/mib_prepare.h"
#include "platform/text.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

MibParser* active = nullptr;  // libsmi reports errors through one global handler

std::string text(const char* s) { return s == nullptr ? std::string() : decodeOutside(s); }

// Description texts as lines joined by LF (the file may have CR LF line ends).
std::string descriptionText(const char* s) {
  std::string out;
  for (const char c : text(s))
    if (c != '\r') out += c;
  return out;
}

std::string oidText(const SmiSubid* oid, unsigned length) {
  std::string out;
  for (unsigned i = 0; i < length; ++i) {
    if (i > 0) out += '.';
    out += std::to_string(oid[i]);
  }
  return out;
}

std::string valueText(const SmiValue& v) {
  switch (v.basetype) {
    case SMI_BASETYPE_INTEGER32:
    case SMI_BASETYPE_ENUM:
      return std::to_string(v.value.integer32);
    case SMI_BASETYPE_UNSIGNED32:
    case SMI_BASETYPE_BITS:
      return std::to_string(v.value.unsigned32);
    case SMI_BASETYPE_INTEGER64:
      return std::to_string(v.value.integer64);
    case SMI_BASETYPE_UNSIGNED64:
      return std::to_string(v.value.unsigned64);
    default:
      return std::to_string(v.value.integer32);
  }
}

// The ASN.1 spelling of libsmi's built-in types; a named type keeps its name.
std::string typeName(SmiType* type) {
  const std::string name = text(type->name);
  // Only a type without a declaration of its own is respelled, so a type that a module declares
  // under the name Bits keeps that spelling.
  if (type->decl != SMI_DECL_UNKNOWN) return name;
  if (name == "Integer32" || name == "Enumeration") return "INTEGER";
  if (name == "OctetString") return "OCTET STRING";
  if (name == "ObjectIdentifier") return "OBJECT IDENTIFIER";
  if (name == "Bits") return "BITS";
  return name;
}

bool isOctetString(SmiType* type) { return type->basetype == SMI_BASETYPE_OCTETSTRING; }

// "0..255", "4", "8 | 11" of a type's own ranges; empty when it has none.
std::string rangesText(SmiType* type) {
  std::string out;
  for (SmiRange* r = smiGetFirstRange(type); r != nullptr; r = smiGetNextRange(r)) {
    if (!out.empty()) out += " | ";
    const std::string low = valueText(r->minValue), high = valueText(r->maxValue);
    // A range whose two ends print alike is written once: 4 to 4 gives "4", 0 to 255 gives
    // "0..255".
    out += low == high ? low : low + ".." + high;
  }
  return out;
}

// The name is tried first, so a named enumeration shows its name and not its values. An unnamed
// type is either an inline enumeration, spelled out value by value, or a restriction, which takes
// its parent's name with the ranges added after it.
std::string syntaxText(SmiType* type) {
  if (type == nullptr) return {};
  if (type->name != nullptr) return typeName(type);
  if (type->basetype == SMI_BASETYPE_ENUM || type->basetype == SMI_BASETYPE_BITS) {
    std::string values;
    for (SmiNamedNumber* n = smiGetFirstNamedNumber(type); n != nullptr; n = smiGetNextNamedNumber(n)) {
      if (!values.empty()) values += ',';
      values += text(n->name) + "(" + valueText(n->value) + ")";
    }
    return std::string(type->basetype == SMI_BASETYPE_ENUM ? "INTEGER" : "BITS") + " { " + values + " }";
  }
  SmiType* parent = smiGetParentType(type);
  std::string base = parent != nullptr ? typeName(parent) : std::string();
  const std::string ranges = rangesText(type);
  if (ranges.empty()) return base;
  // The ranges of an octet string limit its length and not its value, hence the SIZE around them.
  return isOctetString(type) ? base + " (SIZE (" + ranges + "))" : base + " (" + ranges + ")";
}

std::string accessWord(SmiNode* node) {
  switch (node->access) {
    case SMI_ACCESS_NOT_ACCESSIBLE:
      return "not-accessible";
    case SMI_ACCESS_NOTIFY:
      return "accessible-for-notify";
    case SMI_ACCESS_READ_ONLY:
      return "read-only";
    case SMI_ACCESS_READ_WRITE: {
      // libsmi has no access value for read-create: it marks the row as creatable instead, so a
      // writable column has to ask its parent node.
      SmiNode* row = node->nodekind == SMI_NODEKIND_COLUMN ? smiGetParentNode(node) : nullptr;
      return row != nullptr && row->create ? "read-create" : "read-write";
    }
    default:
      return {};
  }
}

std::string statusWord(SmiStatus status) {
  switch (status) {
    case SMI_STATUS_MANDATORY:
      return "mandatory";
    case SMI_STATUS_OBSOLETE:
      return "obsolete";
    case SMI_STATUS_DEPRECATED:
      return "deprecated";
    case SMI_STATUS_CURRENT:
      return "current";
    default:
      return {};
  }
}

MibVariable variableOf(SmiNode* node) {
  MibVariable v;
  v.oid = oidText(node->oid, node->oidlen);
  v.known = node->nodekind != SMI_NODEKIND_UNKNOWN;
  // A node that is only a number in the tree keeps its OID and nothing else.
  if (!v.known) return v;
  v.name = text(node->name);
  v.syntax = syntaxText(smiGetNodeType(node));
  v.access = accessWord(node);
  v.status = statusWord(node->status);
  v.description = descriptionText(node->description);
  return v;
}

MibTrap trapOf(SmiNode* node) {
  MibTrap t;
  t.name = text(node->name);
  t.declaration = node->decl == SMI_DECL_TRAPTYPE ? TrapDeclaration::TrapType : TrapDeclaration::NotificationType;
  // A TRAP-TYPE sits at enterprise.0.number, a notification at parent.number.
  const unsigned arcsAbove = t.declaration == TrapDeclaration::TrapType ? 2 : 1;
  // The length check keeps the unsigned subtraction from wrapping round. A TRAP-TYPE at
  // 1.3.6.1.4.1.99.0.5 has 9 arcs, so the first 7 give the enterprise 1.3.6.1.4.1.99 and the last
  // gives number 5; a notification at the same OID would keep 8 arcs, the 0 included.
  if (node->oidlen > arcsAbove) {
    t.enterprise = oidText(node->oid, node->oidlen - arcsAbove);
    t.number = node->oid[node->oidlen - 1];
  }
  t.description = descriptionText(node->description);
  for (SmiElement* e = smiGetFirstElement(node); e != nullptr; e = smiGetNextElement(e))
    if (SmiNode* object = smiGetElementNode(e); object != nullptr) t.variables.push_back(variableOf(object));
  return t;
}

// The modules libsmi holds.
std::set<std::string, std::less<>> loadedModules() {
  std::set<std::string, std::less<>> out;
  for (SmiModule* m = smiGetFirstModule(); m != nullptr; m = smiGetNextModule(m))
    if (m->name != nullptr) out.insert(m->name);
  return out;
}

// "A.mib: its imports nest 31 modules deep, ...: A-MIB -> B-MIB -> ...; ...": libsmi opens the modules
// of a chain one inside another unless those at its end are loaded before.
std::string nestingText(const fs::path& file, const std::vector<std::string>& chain) {
  constexpr std::size_t kNamed = 40;
  std::string names;
  for (std::size_t i = 0; i < chain.size() && i < kNamed; ++i) names += (i == 0 ? "" : " -> ") + chain[i];
  // The count in the message is that of the whole chain even when the names are cut: 45 modules
  // give 40 names and the dots.
  if (chain.size() > kNamed) names += " -> ...";
  return file.filename().string() + ": its imports nest " + std::to_string(chain.size()) +
         " modules deep, more than the " + std::to_string(kMaxImportNesting) + " the MIB parser can take: " + names +
         "; list the modules at the end of the chain first.";
}

// Strict dotted decimal: "1..3", "1.3." and an arc too large for SmiSubid all fail, as does an
// empty text. On failure `out` may already hold the arcs read before the bad one.
bool parseOid(std::string_view oid, std::vector<SmiSubid>& out) {
  while (!oid.empty()) {
    const std::size_t dot = oid.find('.');
    const std::string_view arc = oid.substr(0, dot);
    SmiSubid value{};
    const auto [end, ec] = std::from_chars(arc.data(), arc.data() + arc.size(), value);
    if (ec != std::errc() || end != arc.data() + arc.size() || arc.empty()) return false;
    out.push_back(value);
    if (dot == std::string_view::npos) break;
    oid.remove_prefix(dot + 1);
    if (oid.empty()) return false;
  }
  return !out.empty();
}

}  // namespace

// Members are initialized in the order the class declares them, so folder_ takes its copy before
// index_ moves the path away. Declaring index_ first would leave folder_ with a moved-from path.
MibParser::MibParser(fs::path moduleFolder) : folder_(moduleFolder), index_(std::move(moduleFolder)) {}

Result<std::unique_ptr<MibParser>> MibParser::create(const fs::path& moduleFolder) {
  if (active != nullptr) return Error{0, "Another MIB compilation is running."};
  smiExit();
  // No tag: neither /etc/smi.conf nor ~/.smirc is read, so no module is preloaded from elsewhere.
  if (smiInit(nullptr) != 0) return Error{0, "The MIB parser could not be started."};
  const std::string path = moduleFolder.string();
  if (smiSetPath(path.c_str()) != 0) return Error{0, "The MIB parser could not be started."};
  smiSetErrorLevel(1);
  // The recursive flag makes libsmi report errors in imported modules too, which is how a bad
  // import fails the load of the file that needs it.
  smiSetFlags(SMI_FLAG_ERRORS | SMI_FLAG_RECURSIVE | SMI_FLAG_VIEWALL);
  smiSetErrorHandler(&MibParser::errorHandler);
  std::unique_ptr<MibParser> parser(new MibParser(moduleFolder));
  active = parser.get();
  return parser;
}

// The traps and names handed out are copies, so they outlive the definitions dropped here.
// Clearing the pointer lets create succeed again.
MibParser::~MibParser() {
  smiExit();
  active = nullptr;
}

void MibParser::errorHandler(char* path, int line, int severity, char* message, char* tag) {
  // Severity counts downwards in libsmi: 0 and 1 are kept, and anything above is a milder remark
  // that must not fail a load.
  if (active == nullptr || severity > 1) return;
  if (tag != nullptr && std::string_view(tag) == "last-subid-zero") return;
  // Files of the module folder are named as the folder lists them.
  std::string where = text(path);
  std::string what = text(message);
  const std::string prefix = active->folder_.string() + "/";
  for (std::string* s : {&where, &what})
    for (std::size_t at = s->find(prefix); at != std::string::npos; at = s->find(prefix, at)) s->erase(at, prefix.size());
  active->errors_.push_back(where.empty() ? what : where + ":" + std::to_string(line) + ": " + what);
}

Result<std::string> MibParser::loadModule(const std::string& module, const std::vector<std::string>& imports,
                                          const fs::path& source, const fs::path& file) {
  // An empty name means that no header could be read, so there are no imports from which to work
  // out a chain.
  if (!module.empty()) {
    const std::vector<std::string> chain =
        index_.nestingChain(module, imports, [this](const std::string& m) { return loaded_.contains(m); });
    if (chain.size() > kMaxImportNesting) return Error{1, nestingText(file, chain)};
  }
  // The handler only appends, so what an earlier load left must go, or this load would fail for
  // it.
  errors_.clear();
  const char* loaded = smiLoadModule(source.string().c_str());
  // Refreshed before the outcome is judged: a load that fails can still leave modules in libsmi,
  // and the nesting check and the cycle loading must know of them.
  loaded_ = loadedModules();
  // Errors name the file loaded.
  const std::string shown = file.filename().string(), scratch = source.filename().string();
  // A module loaded from the scratch text has errors that begin with the scratch file's name;
  // "cycle.tmp:12: ..." becomes "A.mib:12: ...". This relies on the handler having cut off the
  // folder first.
  if (shown != scratch)
    for (std::string& e : errors_)
      if (e.starts_with(scratch)) e.replace(0, scratch.size(), shown);
  // libsmi can return a module name although it reported errors, so either sign counts as failure.
  if (loaded == nullptr || !errors_.empty()) {
    std::string description;
    for (const std::string& e : errors_) description += (description.empty() ? "" : "\n") + e;
    if (description.empty()) description = shown + ": the file could not be loaded.";
    return Error{1, description};
  }
  return std::string(loaded);
}

Result<void> MibParser::loadText(const std::string& module, const CycleModuleText& text, const fs::path& file) {
  const fs::path scratch = folder_ / kCycleFileName;
  TRY(writeScratchFile(scratch, text.text));
  auto loaded = loadModule(module, text.imports, scratch, file);
  std::error_code ignored;
  // Removed before the result is looked at, so a failed load leaves no scratch file among the
  // listed ones.
  fs::remove(scratch, ignored);
  if (!loaded.ok()) return loaded.error();
  return {};
}

Result<void> MibParser::loadCycles(const std::string& module, const fs::path& file, std::string_view text) {
  // A module's text: the one being loaded, or the one its file holds.
  auto textOf = [&](const std::string& m) { return m == module ? std::optional<std::string>(text) : index_.textOf(m); };
  auto fileOf = [&](const std::string& m) { return m == module ? file : index_.fileOf(m).value_or(file); };
  // A cycle comes after those it imports from, so their rewritten texts are loaded before libsmi
  // would go looking for their files.
  for (const std::vector<std::string>& cycle : index_.cyclesFrom(module)) {
    // A host from an earlier load is used again, and only the members still absent are loaded
    // against it.
    auto host = std::find_if(cycle.begin(), cycle.end(), [this](const std::string& m) { return hosts_.contains(m); });
    if (host == cycle.end()) {
      // The module being loaded is the first of its own cycle; else the first the index met.
      host = std::find(cycle.begin(), cycle.end(), module);
      if (host == cycle.end()) host = cycle.begin();
      const std::optional<std::string> hostText = textOf(*host);
      const std::optional<CycleModuleText> merged = hostText ? hostOfCycle(index_, *host, *hostText, cycle) : std::nullopt;
      // A cycle that cannot be joined loads as libsmi loads it.
      if (!merged || loaded_.contains(*host)) continue;
      TRY(loadText(*host, *merged, fileOf(*host)));
      // Recorded only after the load succeeded. The line number later separates the host's own
      // traps from those of the other members in the joined text.
      hosts_[*host] = merged->ownLines;
    }
    for (const std::string& member : cycle) {
      // This passes over the host as well, since loadText has just put it into loaded_.
      if (loaded_.contains(member)) continue;
      const std::optional<std::string> memberText = textOf(member);
      const std::optional<CycleModuleText> own = memberText ? memberOfCycle(*memberText, cycle, *host) : std::nullopt;
      if (own) TRY(loadText(member, *own, fileOf(member)));
    }
  }
  return {};
}

Result<std::vector<MibTrap>> MibParser::load(const fs::path& file) {
  const Result<std::string> bytes = readFileBytes(file);
  // libsmi says what is wrong with a file that cannot be read.
  if (!bytes.ok()) return listedTraps(TRY(loadModule({}, {}, file, file)));
  return load(file, *bytes);
}

Result<std::vector<MibTrap>> MibParser::load(const fs::path& file, std::string_view bytes) {
  const std::optional<MibModuleHeader> header = parseMibModuleHeader(bytes);
  // Without a header there is no name to index, so libsmi reads the file directly and either names
  // the module or reports the errors.
  if (!header) return listedTraps(TRY(loadModule({}, {}, file, file)));
  // Must come before the cycles are worked out: the file's name need not match its module's, and
  // imports of this module have to lead to the listed file.
  index_.provide(*header, file);
  TRY(loadCycles(header->name, file, bytes));
  // The module may be there already, through an earlier file's imports or as part of a cycle just
  // loaded; its traps are still listed below.
  if (!loaded_.contains(header->name)) TRY(loadModule(header->name, header->imports, file, file));
  return listedTraps(header->name);
}

std::vector<MibTrap> MibParser::listedTraps(const std::string& module) {
  std::vector<MibTrap> traps;
  // The insertion is also the test: a second listing of the same module gives no traps.
  if (!listed_.insert(module).second) return traps;
  SmiModule* m = smiGetModule(module.c_str());
  const auto host = hosts_.find(module);
  std::vector<SmiNode*> nodes;
  for (SmiNode* n = smiGetFirstNode(m, SMI_NODEKIND_NOTIFICATION); n != nullptr;
       n = smiGetNextNode(n, SMI_NODEKIND_NOTIFICATION))
    if (host == hosts_.end() || smiGetNodeLine(n) <= host->second) nodes.push_back(n);
  // libsmi does not promise the order of the text, so the line numbers restore it; nodes on one
  // line stay in libsmi's order.
  std::stable_sort(nodes.begin(), nodes.end(),
                   [](SmiNode* a, SmiNode* b) { return smiGetNodeLine(a) < smiGetNodeLine(b); });
  for (SmiNode* n : nodes) traps.push_back(trapOf(n));
  return traps;
}

std::string MibParser::nameOf(std::string_view oid) const {
  std::vector<SmiSubid> arcs;
  if (!parseOid(oid, arcs)) return {};
  SmiNode* node = smiGetNodeByOID(static_cast<unsigned>(arcs.size()), arcs.data());
  // libsmi answers with the nearest node above when it has no exact one: asking for a column's OID
  // with an instance 3 added finds the column, whose length is one arc short. Comparing length and
  // arcs turns that into an empty name.
  if (node == nullptr || node->oidlen != arcs.size() || !std::equal(arcs.begin(), arcs.end(), node->oid)) return {};
  return text(node->name);
}

}  // namespace kestrova
