// Zip archives through libzip: one file stored as one entry of a new archive, the entry names of an
// archive, and one entry extracted to a file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace kestrova {

// Error number of every zip failure; the description names the call, the archive and libzip's reason.
inline constexpr long kErrZip = 31036;

// Writes a new archive at `archive` (an existing file is replaced only once the new one is complete)
// holding `file` as the one entry `entryName`, deflated.
Result<void> zipOneFile(const std::filesystem::path& archive, const std::filesystem::path& file,
                        std::string_view entryName);

// The names of the archive's entries, in their order.
Result<std::vector<std::string>> zipEntryNames(const std::filesystem::path& archive);

// Extracts the entry `entryName` into `target` (mode 0640) through a temporary file beside it, which
// is renamed to `target` once the entry was read whole and its checksum agreed.
Result<void> unzipEntry(const std::filesystem::path& archive, std::string_view entryName,
                        const std::filesystem::path& target);

}  // namespace kestrova
