/*
 * Reads nodes and their groups through ODBC and writes them as a semicolon-separated list.
 * GenerateSList_ORV runs generate under guarded; generate connects, runs nodeListQuery, and passes
 * each fetched row through columnText and nodeListLine into a ".part" file that is renamed at the
 * end. Failed ODBC calls become an Error through driverError, which reads the diagnostics of the
 * handle concerned and masks their messages. The handles are owned by local objects, so each way
 * out of generate releases them in reverse order: statement, connection, environment.
 */
#include "server/intake/node_list_sql.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "db/errors.h"
#include "platform/text.h"
#include "server/intake/node_status.h"
#include "server/runtime/errors.h"
#include "server/runtime/trace.h"

namespace kestrova {
namespace {

constexpr std::string_view kNodeListModule = "GenerateSList_ORV";
// Has to match the select list of nodeListQuery and the indexes 0 to 7 that nodeListLine uses.
constexpr int kQueryColumns = 8;

// ---- unixODBC handles and diagnostics ----

struct Diagnostic {
  std::string state;  // SQLSTATE, five characters
  long native{};
  std::string message;
};

// Records are numbered from 1 and read until the driver has no more. To be called before the
// handle is used again, as the next ODBC call on it discards them.
std::vector<Diagnostic> diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  std::vector<Diagnostic> out;
  if (handle == SQL_NULL_HANDLE) return out;
  for (SQLSMALLINT i = 1;; ++i) {
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR text[1024] = {};
    SQLSMALLINT length = 0;
    const SQLRETURN rc = SQLGetDiagRec(type, handle, i, state, &native, text, sizeof text, &length);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
    out.push_back({reinterpret_cast<const char*>(state), static_cast<long>(native),
                   decodeOutside(reinterpret_cast<const char*>(text))});
  }
  return out;
}

// Diagnostics of a call that succeeded: warnings (class "01") are information; any other state is
// an error the caller was told about.
bool holdsErrors(const std::vector<Diagnostic>& diags) {
  // rfind from position 0 tests the beginning only: "01004" is a warning, while "42S02" counts as
  // an error. No records at all means no error.
  for (const auto& d : diags)
    if (d.state.rfind("01", 0) != 0) return true;
  return false;
}

// Sole owner of one ODBC handle. Copying is ruled out because two owners would free the same
// handle twice.
class Handle {
 public:
  Handle(SQLSMALLINT type, SQLHANDLE handle) : type_(type), handle_(handle) {}
  ~Handle() {
    if (handle_ != SQL_NULL_HANDLE) SQLFreeHandle(type_, handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  SQLHANDLE get() const { return handle_; }
  SQLSMALLINT type() const { return type_; }

 private:
  SQLSMALLINT type_;
  SQLHANDLE handle_;
};

// The connection: disconnected before its handle is freed.
class Connection {
 public:
  explicit Connection(SQLHANDLE dbc) : dbc_(SQL_HANDLE_DBC, dbc) {}
  // This body runs before the member dbc_ is destroyed, which is what puts the disconnect ahead of
  // the free.
  ~Connection() {
    if (connected) SQLDisconnect(dbc_.get());
  }
  SQLHANDLE get() const { return dbc_.get(); }
  // Set by generate once the connect call has succeeded; until then there is nothing to
  // disconnect.
  bool connected{};

 private:
  Handle dbc_;
};

class Masked {
 public:
  explicit Masked(std::string_view connectionString) : secrets_(connectionSecrets(connectionString)) {
    secrets_.emplace_back(connectionString);
  }
  // A driver message with the connection string and its password replaced by "********".
  std::string operator()(std::string text) const {
    for (const auto& secret : secrets_) {
      // An empty text is found at every position, so the loop below would insert masks without
      // end. An empty connection string puts such an entry in the list.
      if (secret.empty()) continue;
      // The search goes on behind the eight asterisks just written, so a secret made of asterisks
      // cannot match its own mask forever.
      for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 8))
        text.replace(at, secret.size(), "********");
    }
    return text;
  }

 private:
  std::vector<std::string> secrets_;
};

// The driver's error of a failed call: its native number (or the ODBC error when it has none) and
// "[SQLSTATE] message" of every record.
Error driverError(SQLSMALLINT type, SQLHANDLE handle, std::string_view what, const Masked& mask) {
  const auto diags = diagnostics(type, handle);
  long number = 0;
  std::string text(what);
  for (const auto& d : diags) {
    // The first native number that is not zero wins; the texts of all records are still joined.
    if (number == 0) number = d.native;
    // While nothing has been added to `what`, the record is the first and follows a colon; later
    // ones follow a semicolon.
    text += text.size() == what.size() ? ": " : "; ";
    text += "[" + d.state + "] " + mask(d.message);
  }
  if (diags.empty()) text += ": no diagnostic from the driver";
  return Error{number != 0 ? number : SQL_ERROR, text};
}
Error driverError(const Handle& h, std::string_view what, const Masked& mask) {
  return driverError(h.type(), h.get(), what, mask);
}

bool succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// One column of the current row as text: NULL gives the empty text; long values come in pieces.
Result<std::string> columnText(SQLHANDLE stmt, SQLUSMALLINT column, const Masked& mask) {
  std::string value;
  char buf[512];
  for (;;) {
    SQLLEN indicator = 0;
    const SQLRETURN rc = SQLGetData(stmt, column, SQL_C_CHAR, buf, sizeof buf, &indicator);
    if (rc == SQL_NO_DATA) break;
    if (!succeeded(rc)) return driverError(SQL_HANDLE_STMT, stmt, "SQLGetData", mask);
    // Has to come before the append: the null indicator is negative and would turn into an
    // enormous length.
    if (indicator == SQL_NULL_DATA) return std::string();
    // A piece fills the buffer but for its terminating zero while more is to come.
    const bool more = rc == SQL_SUCCESS_WITH_INFO && (indicator == SQL_NO_TOTAL || indicator >= static_cast<SQLLEN>(sizeof buf));
    value.append(buf, more ? sizeof buf - 1 : static_cast<std::size_t>(indicator));
    if (!more) break;
  }
  return decodeOutside(value);
}

bool isInteger(std::string_view t) {
  std::size_t i = (!t.empty() && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
  // Refuses the empty text and a lone sign, so groupField can count on at least one digit.
  if (i == t.size()) return false;
  for (; i < t.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(t[i]))) return false;
  return true;
}

// What the generator does; the caller reports a failure with the module name.
enum class Outcome { Written, NoticeGiven };

// An Error is left to the caller to report. NoticeGiven means that LogProcError has already been
// called here and no list was written, so the caller must not report again.
Result<Outcome> generate(Server& s) {
  const std::string& connectionString = s.ini.DbConnStringSql;
  const Masked mask(connectionString);

  SQLHANDLE raw = SQL_NULL_HANDLE;
  if (!succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &raw)))
    return Error{SQL_ERROR, "SQLAllocHandle: no ODBC environment"};
  Handle env(SQL_HANDLE_ENV, raw);
  // The version has to be declared before a connection handle can be allocated from the
  // environment.
  if (!succeeded(SQLSetEnvAttr(env.get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)))
    return driverError(env, "SQLSetEnvAttr", mask);
  raw = SQL_NULL_HANDLE;
  if (!succeeded(SQLAllocHandle(SQL_HANDLE_DBC, env.get(), &raw))) return driverError(env, "SQLAllocHandle", mask);
  Connection dbc(raw);
  // Has to be set before connecting, since it limits the log-in itself.
  SQLSetConnectAttr(dbc.get(), SQL_ATTR_LOGIN_TIMEOUT,
                    reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(kSqlLoginTimeoutSeconds)), 0);

  // The driver interface takes a pointer to non-const characters, so it gets a copy and the
  // configured string stays as it is.
  std::string connIn = connectionString;
  SQLCHAR connOut[1024];
  SQLSMALLINT connOutLength = 0;
  const SQLRETURN connected =
      SQLDriverConnect(dbc.get(), nullptr, reinterpret_cast<SQLCHAR*>(connIn.data()), SQL_NTS, connOut, sizeof connOut,
                       &connOutLength, SQL_DRIVER_NOPROMPT);
  if (!succeeded(connected)) return driverError(SQL_HANDLE_DBC, dbc.get(), "Connecting to the node database", mask);
  // Set before the diagnostics are looked at, so that the early return below disconnects too.
  dbc.connected = true;
  if (connected == SQL_SUCCESS_WITH_INFO && holdsErrors(diagnostics(SQL_HANDLE_DBC, dbc.get()))) {
    LogProcError(s, 0, "Can't connect to SQL (Orvane)", kNodeListModule);
    return Outcome::NoticeGiven;
  }

  raw = SQL_NULL_HANDLE;
  if (!succeeded(SQLAllocHandle(SQL_HANDLE_STMT, dbc.get(), &raw)))
    return driverError(SQL_HANDLE_DBC, dbc.get(), "SQLAllocHandle", mask);
  Handle stmt(SQL_HANDLE_STMT, raw);
  std::string query(nodeListQuery());
  const SQLRETURN executed = SQLExecDirect(stmt.get(), reinterpret_cast<SQLCHAR*>(query.data()), SQL_NTS);
  if (!succeeded(executed)) return driverError(stmt, "Reading the node list", mask);
  if (executed == SQL_SUCCESS_WITH_INFO && holdsErrors(diagnostics(SQL_HANDLE_STMT, stmt.get()))) {
    LogProcError(s, 0, "SQL-query problem (Orvane)", kNodeListModule);
    return Outcome::NoticeGiven;
  }

  // The list goes to a private file first and replaces slist.tmp only when complete.
  const std::filesystem::path target = s.AppPath / std::string(kNodeListFile);
  // In the same folder as the target, so the rename stays within one directory. A leftover from an
  // earlier run is truncated on opening.
  const std::filesystem::path partial = s.AppPath / (std::string(kNodeListFile) + ".part");
  std::ofstream out(partial, std::ios::binary | std::ios::trunc);
  if (!out) return Error{kErrFileAccess, "Path/File access error: " + partial.string()};
  out << kNodeListHeader << "\r\n";
  std::vector<std::string> row(kQueryColumns);
  for (;;) {
    const SQLRETURN fetched = SQLFetch(stmt.get());
    if (fetched == SQL_NO_DATA) break;
    // A failure midway drops the partial file, and the slist.tmp of an earlier run stays in place.
    if (!succeeded(fetched)) {
      out.close();
      std::error_code ec;
      std::filesystem::remove(partial, ec);
      return driverError(stmt, "Reading the node list", mask);
    }
    // ODBC numbers columns from 1, the row vector from 0. They are read in ascending order, which
    // drivers may insist on for SQLGetData.
    for (SQLUSMALLINT c = 0; c < kQueryColumns; ++c) {
      auto value = columnText(stmt.get(), static_cast<SQLUSMALLINT>(c + 1), mask);
      if (!value.ok()) {
        out.close();
        std::error_code ec;
        std::filesystem::remove(partial, ec);
        return value.error();
      }
      row[c] = value.take();
    }
    out << nodeListLine(row) << "\r\n";
  }
  out.close();
  std::error_code ec;
  // Tested after close, because buffered output may fail only when it is flushed. The stream keeps
  // its failed state, so an earlier write error shows here as well.
  if (!out) {
    std::filesystem::remove(partial, ec);
    return Error{57, "Device I/O error: " + partial.string()};
  }
  std::filesystem::rename(partial, target, ec);
  if (ec) {
    std::filesystem::remove(partial, ec);
    return Error{kErrFileAccess, "Path/File access error: " + target.string() + ": " + ec.message()};
  }
  return Outcome::Written;
}

}  // namespace

// The inner join leaves out nodes whose nodegroup_id has no group. Columns are picked up by
// position, so a change of their order must be followed in nodeListLine.
std::string_view nodeListQuery() {
  return "SELECT ATR_Nodes.node_name, ATR_Nodes.PollInterval, ATR_Nodes.status, ATR_Nodes.icon, ATR_Nodes.parent, "
         "ATR_Nodes.node_id, ATR_NodeGroups.nodegroup_id, ATR_NodeGroups.groupname "
         "FROM ATR_NodeGroups INNER JOIN ATR_Nodes ON (ATR_NodeGroups.nodegroup_id = ATR_Nodes.nodegroup_id "
         "AND (ATR_Nodes.objtype = '1' OR ATR_Nodes.objtype = '4'))";
}

std::string stripIconFolder(std::string_view icon) {
  std::string out(icon);
  // The bare "\Icons\" comes last because it begins the other two: tried first, it would turn
  // "\Icons\Custom\router.ico" into "Custom\router.ico".
  for (const std::string_view folder : {"\\Icons\\Custom\\", "\\Icons\\SensorIoT\\", "\\Icons\\"}) {
    if (out.find(folder) != std::string::npos) {
      replaceAll(out, folder, {});
      break;
    }
  }
  return out;
}

std::string groupField(std::string_view groupId, std::string_view groupName) {
  std::string id(groupId);
  if (isInteger(id)) {
    const std::string sign = id[0] == '-' ? "-" : "";
    std::string digits = (id[0] == '-' || id[0] == '+') ? id.substr(1) : id;
    // Leading zeros go, but the last digit stays even when all are zeros: "0000" becomes "0" and
    // is then padded to "000". In the same way "+0012" gives "012" and "-7" gives "-007", while
    // "1234" keeps its four digits.
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
    if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
    id = sign + digits;
  }
  return id + "=" + std::string(groupName);
}

// For example, sw1, 60, 1, \Icons\sw.ico, 0, 12, 7, Servers becomes
// "sw1;60;1;sw.ico;0;12;007=Servers". Eight columns give the seven fields of the header, as the
// last two are joined. A short row yields empty fields.
std::string nodeListLine(const std::vector<std::string>& row) {
  const auto at = [&](std::size_t i) -> const std::string& {
    // Static because the lambda returns a reference, which must outlive the call.
    static const std::string none;
    return i < row.size() ? row[i] : none;
  };
  std::string line;
  for (std::size_t i = 0; i < 6; ++i) {
    line += i == 3 ? stripIconFolder(at(i)) : at(i);
    line += ';';
  }
  line += groupField(at(6), at(7));
  return line;
}

// Walks the string pair by pair, from `pos` to the next "=" for the key and on to the end of the
// value. Masked uses the result to hide these values in driver messages.
std::vector<std::string> connectionSecrets(std::string_view connectionString) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < connectionString.size()) {
    const std::size_t eq = connectionString.find('=', pos);
    if (eq == std::string_view::npos) break;
    const std::string key = toUpper(trim(connectionString.substr(pos, eq - pos)));
    std::size_t valueStart = eq + 1;
    while (valueStart < connectionString.size() && connectionString[valueStart] == ' ') ++valueStart;
    std::size_t valueEnd;
    std::size_t next;
    // A value in braces may hold semicolons, so it ends at the closing brace and the next pair is
    // sought from there: "PWD={a;b};UID=u" gives "a;b". Without a closing brace the value runs to
    // the end of the string.
    if (valueStart < connectionString.size() && connectionString[valueStart] == '{') {
      valueEnd = connectionString.find('}', valueStart + 1);
      if (valueEnd == std::string_view::npos) valueEnd = connectionString.size();
      ++valueStart;
      next = connectionString.find(';', valueEnd);
    } else {
      valueEnd = connectionString.find(';', valueStart);
      if (valueEnd == std::string_view::npos) valueEnd = connectionString.size();
      next = valueEnd;
    }
    if (key == "PWD" || key == "PASSWORD") {
      const std::string value = trim(connectionString.substr(valueStart, valueEnd - valueStart));
      // An empty password hides nothing and is left out.
      if (!value.empty()) out.push_back(value);
    }
    if (next == std::string_view::npos) break;
    pos = next + 1;
  }
  return out;
}

bool GenerateSList_ORV(Server& s) {
  bool ok = false;
  guarded(s, kNodeListModule, [&]() -> Result<void> {
    const Outcome outcome = TRY(generate(s));
    // Reached only when generate returned no error; otherwise TRY leaves the lambda and `ok` stays
    // false. NoticeGiven gives false as well, without a second report.
    ok = outcome == Outcome::Written;
    return {};
  });
  return ok;
}

}  // namespace kestrova
