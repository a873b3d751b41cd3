// The node list from the network manager's SQL database, read through unixODBC with the connection
// string of DBCONNSTRINGSQL (Kestrova.ini) and written as slist.tmp in the program folder.
// The connection string may hold a password: it is never traced, and driver messages are masked.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "server/runtime/server.h"

namespace kestrova {

// Seconds the log-in may take before the connection fails.
inline constexpr int kSqlLoginTimeoutSeconds = 5;

// The one query: nodes of object type '1' or '4' with their group.
std::string_view nodeListQuery();

// The header line of the file.
inline constexpr std::string_view kNodeListHeader = "#Name;Pollint;Status;Icon;Parent;ID;Group";

// The icon without its folder: every "\Icons\Custom\" when the value holds one, else every
// "\Icons\SensorIoT\", else every "\Icons\" removed (letter case exact).
std::string stripIconFolder(std::string_view icon);
// The group field: the group number with at least three digits, "=", the group name ("007=Servers").
// A number that is not a plain integer is written as it stands.
std::string groupField(std::string_view groupId, std::string_view groupName);

// One row of the query, in its column order (node_name, PollInterval, status, icon, parent, node_id,
// nodegroup_id, groupname), as the node-list line without its end.
std::string nodeListLine(const std::vector<std::string>& row);

// The values of PWD= / PASSWORD= in a connection string (any letter case; {braced} values unwrapped).
std::vector<std::string> connectionSecrets(std::string_view connectionString);

// Writes slist.tmp from the database. True when the file has been written completely. Failures are
// reported (" (Module: GenerateSList_ORV)"): a connection or query that fails with the driver's error,
// a connection or query that succeeds but carries error diagnostics with the notices
// "Can't connect to SQL (Orvane)" and "SQL-query problem (Orvane)".
bool GenerateSList_ORV(Server& s);

}  // namespace kestrova
