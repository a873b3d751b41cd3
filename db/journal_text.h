// The texts of a duty-journal row (SuppGrp_Jour) as console and server both write and read them: the
// Date in the configured date format, the Time as "HH:MM". One rule for both programs, so that the day
// the console lists, edits and deletes is the day the server applies.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

// A stored Date read as a day: "YYYY-MM-DD", which reads the same under every setting, else the
// configured format ("DD/MM/YYYY" or "MM/DD/YYYY"). Any other text is no day.
std::optional<std::chrono::year_month_day> journalDate(std::string_view text, std::string_view dateFormat);
// A day written as the Date in the configured format ("YYYY-MM-DD" for any other format).
std::string journalDateText(std::chrono::year_month_day day, std::string_view dateFormat);

// A stored Time read as hour and minute: "HH:MM", "H:MM" or "HH:MM:SS".
struct JournalTime {
  int hour{}, minute{};
};
std::optional<JournalTime> journalTime(std::string_view text);
// The hour of a stored Time.
std::optional<int> journalHour(std::string_view text);
// "HH:MM".
std::string journalTimeText(int hour, int minute = 0);

}  // namespace kestrova
