// Zip archives through libzip: one file stored as one entry of a new archive, the entry names of an
// archive, and one entry extracted to a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace kestrova {

// Error number of every zip failure; the description names the call, the archive and libzip's reason.
inline constexpr long kErrZip = 31036;
// Error number of an extraction refused by its bounds (too large, or abandoned between slices).
inline constexpr long kErrZipBound = 31037;

// Writes a new archive at `archive` (mode 0640; an existing file is replaced only once the new one is
// complete) holding `file` as the one entry `entryName`, deflated.
Result<void> zipOneFile(const std::filesystem::path& archive, const std::filesystem::path& file,
                        std::string_view entryName);

// The names of the archive's entries, in their order.
Result<std::vector<std::string>> zipEntryNames(const std::filesystem::path& archive);

// How far an extraction may go: at most `maxBytes` extracted (the size the entry declares and the
// bytes it really yields), in slices of `sliceBytes`; after each slice `betweenSlices` runs (the
// caller lets its loop run there) and may abandon the extraction by returning false.
struct ExtractBounds {
  std::uint64_t maxBytes{UINT64_MAX};
  std::size_t sliceBytes{1 << 20};
  std::function<bool()> betweenSlices;
};

// Extracts the entry `entryName` into `target` (mode 0640) through a temporary file beside it, which
// is renamed to `target` once the entry was read whole and its checksum agreed. An extraction beyond
// its bounds fails with kErrZipBound; a failed one leaves neither the target nor the temporary file.
Result<void> unzipEntry(const std::filesystem::path& archive, std::string_view entryName,
                        const std::filesystem::path& target, const ExtractBounds& bounds = {});

}  // namespace kestrova
