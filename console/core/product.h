// Values of this build that the console shows: the maker's name and web address, the about box's
// contact lines, and the example names of the tool tips.
#pragma once

#include <array>
#include <string_view>

namespace kestrova {

inline constexpr std::string_view kProductName = "Kestrova";
inline constexpr std::string_view kMakerName = "Kestrova";
inline constexpr std::string_view kWebAddress = "https://kestrova.example.org/";

// The about box's lines under the version line.
inline constexpr std::array<std::string_view, 7> kContactLines = {
    "Alarm notification for network operation centres",
    "",
    "The Kestrova project",
    "Web: https://kestrova.example.org/",
    "Mail: support@kestrova.example.org",
    "",
    "Made for Debian GNU/Linux",
};

// Examples in the tool tips of the receiver and mail-server fields.
inline constexpr std::string_view kExampleUserName = "jsmith";
inline constexpr std::string_view kExampleMailAddress = "kestrova@example.com";
inline constexpr std::string_view kExamplePersonName = "John Smith";

}  // namespace kestrova
