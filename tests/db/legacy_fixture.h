// Databases "as of" an older stored version, built from the schema: every table and column whose step
// had run by that version, the one rows, and a few configuration and log rows. Like the files of the
// older releases they have no key file and hold their passwords in clear.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "db/schema.h"
#include "platform/result.h"

namespace kestrova::testing {

// True when a file of version major.minor already holds what `step` brings.
constexpr bool stepApplied(MigrationStep step, int major, int minor) {
  return step.isBase() || major > step.major || (major == step.major && minor >= step.bound);
}

// The clear passwords that the fixture writes.
inline constexpr std::string_view kLegacyOperatorPassword = "legacy-secret";
inline constexpr std::string_view kLegacyMailPassword = "mail-secret";
inline constexpr std::string_view kLegacyFtpPassword = "ftp-secret";

// One alarm-log row per case of the send-status conversion, with the values the conversion gives.
struct SendStatusCase {
  std::string_view name;
  std::optional<std::string_view> sendStatus;  // nullopt: Null
  int sendStatusInt;
  std::string_view sendType;
};
extern const std::vector<SendStatusCase> kSendStatusCases;

// Makes <folder>/Kestrova.mdb with the tables and columns of major.minor and `Settings_General.Version`
// set to `versionText` (which may be a text that is no version at all).
Result<void> makeLegacyDatabase(const std::filesystem::path& folder, int major, int minor, std::string_view versionText);

// Every table of a file with its columns and rows, passwords read in clear (through the record sets).
struct TableSnapshot {
  std::vector<std::string> columns;
  std::vector<std::vector<Value>> rows;
};
using Snapshot = std::map<std::string, TableSnapshot>;
Result<Snapshot> snapshotOf(const std::filesystem::path& file);
std::string describe(const Snapshot& snapshot);

// Adds `rows` rows to each of the event and alarm logs of a file of any version: texts with national
// letters, every hundredth message 12 KB long, some Nulls, and the alarm logs' send-status texts of
// kSendStatusCases in turn. Whether they were written.
bool addLogRows(const std::filesystem::path& file, int rows);
// Overwrites `count` pages of the file with bytes that are no page, from `fraction` of its length on.
void overwritePages(const std::filesystem::path& file, double fraction, int count);
// The names in a folder, sorted.
std::vector<std::string> filesIn(const std::filesystem::path& folder);
// Whether every row a snapshot taken before a migration (at major.minor) held is still held: the same
// rows in each table, with the same values in every column the migration does not write. Empty when
// so, else what differs.
std::string rowsLost(const Snapshot& before, const Snapshot& after, int major, int minor);

// The tables and columns of a file: every table's PRAGMA table_info (position, name, declared type, not
// null, default, primary key) and the names of its indexes.
std::string schemaOf(const std::filesystem::path& file);

}  // namespace kestrova::testing
