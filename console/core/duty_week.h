// One week of duty hours as the duty-hour grid edits it, without widgets: 7 days x 24 hour cells, the
// day values of the seven duty boxes read into cells and written back, and the toggling of cells by
// left-button clicks with the press memory (last pressed cell and anchor) of one grid.
#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <optional>

namespace kestrova {

inline constexpr int kDutyDays = 7;  // Monday (0) to Sunday (6)
inline constexpr int kDutyDayHours = 24;
inline constexpr int kDutyCells = kDutyDays * kDutyDayHours;

// A cell: index = day x 24 + hour.
struct DutyCell {
  int index{}, day{}, hour{};
  static constexpr DutyCell at(int index) { return {index, index / kDutyDayHours, index % kDutyDayHours}; }
  static constexpr DutyCell of(int day, int hour) { return at(day * kDutyDayHours + hour); }
  bool operator==(const DutyCell&) const = default;
};

// The number a duty box holds: a 32-bit whole number in decimal, blanks around allowed; nothing for an
// empty box (a Null column), another text or a number out of range.
std::optional<std::int32_t> dutyBoxValue(const QString& text);

class DutyWeek {
 public:
  bool on(int index) const;
  bool on(int day, int hour) const { return on(DutyCell::of(day, hour).index); }
  void set(int index, bool on);
  // An off cell turns on, an on cell off.
  void toggle(int index);
  void setAll(bool on);

  // Decoding: the day's cells from its value (every hour from 16777215 up, none below 0).
  void showDay(int day, std::int64_t value);
  // Encoding: the sum of 2^h over the day's on cells, 0 to 16777215.
  std::int32_t dayValue(int day) const;

 private:
  std::array<std::uint32_t, kDutyDays> days_{};
};

enum class MouseButton { Left, Right, Middle };
// The keys held at a release.
struct HeldKeys {
  bool shift{}, ctrl{}, alt{};
};

// The press memory of one grid, kept for as long as its host lives: the last cell pressed with the left
// button and the cell pressed before it (the anchor). Both start at Monday hour 0.
struct DutyPresses {
  DutyCell last{}, anchor{};

  // A press: only the left button moves the memory.
  void press(int index, MouseButton button);
  // The release of the press: with the left button toggles cells and returns true. A Shift-click
  // (Shift alone, neither Ctrl nor Alt) on another cell than the anchor toggles every cell of the
  // rectangle the anchor and the pressed cell span, except the anchor, which its own click toggled;
  // any other left click toggles the pressed cell alone.
  bool release(DutyWeek& week, MouseButton button, HeldKeys held) const;
};

}  // namespace kestrova
