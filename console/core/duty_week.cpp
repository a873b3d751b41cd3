#include "console/core/duty_week.h"

#include <algorithm>

#include "db/vocabulary.h"

namespace kestrova {

std::optional<std::int32_t> dutyBoxValue(const QString& text) {
  bool ok = false;
  const int v = text.trimmed().toInt(&ok);
  if (!ok) return std::nullopt;
  return v;
}

bool DutyWeek::on(int index) const {
  if (index < 0 || index >= kDutyCells) return false;
  const DutyCell c = DutyCell::at(index);
  return ((days_[static_cast<std::size_t>(c.day)] >> c.hour) & 1U) != 0;
}

void DutyWeek::set(int index, bool on) {
  if (index < 0 || index >= kDutyCells) return;
  const DutyCell c = DutyCell::at(index);
  std::uint32_t& day = days_[static_cast<std::size_t>(c.day)];
  const std::uint32_t bit = 1U << c.hour;
  day = on ? (day | bit) : (day & ~bit);
}

void DutyWeek::toggle(int index) { set(index, !on(index)); }

void DutyWeek::setAll(bool on) { days_.fill(on ? static_cast<std::uint32_t>(kDutyAllDay) : 0U); }

void DutyWeek::showDay(int day, std::int64_t value) {
  if (day < 0 || day >= kDutyDays) return;
  days_[static_cast<std::size_t>(day)] = dutyHoursOf(value);
}

std::int32_t DutyWeek::dayValue(int day) const {
  if (day < 0 || day >= kDutyDays) return 0;
  return static_cast<std::int32_t>(days_[static_cast<std::size_t>(day)]);
}

void DutyPresses::press(int index, MouseButton button) {
  if (button != MouseButton::Left || index < 0 || index >= kDutyCells) return;
  anchor = last;
  last = DutyCell::at(index);
}

bool DutyPresses::release(DutyWeek& week, MouseButton button, HeldKeys held) const {
  if (button != MouseButton::Left) return false;
  const bool shiftAlone = held.shift && !held.ctrl && !held.alt;
  if (!shiftAlone || anchor == last) {
    week.toggle(last.index);
    return true;
  }
  for (int day = std::min(anchor.day, last.day); day <= std::max(anchor.day, last.day); ++day)
    for (int hour = std::min(anchor.hour, last.hour); hour <= std::max(anchor.hour, last.hour); ++hour)
      if (DutyCell::of(day, hour) != anchor) week.toggle(DutyCell::of(day, hour).index);
  return true;
}

}  // namespace kestrova
