// What the settings panes share beyond the record form: the list row of their right columns, and the
// fields their Undo saves (every bound field but the read-only notes, which the console never changes).
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "console/core/field_table.h"

#include "console/shell/record_form.h"

namespace kestrova {

// A list of the right column, its label left of it; `width` in twips.
constexpr FieldDef sideList(std::string_view control, std::string_view column, std::string_view label,
                            std::span<const std::string_view> items, int width, FieldKind kind = FieldKind::List,
                            Track track = Track::ByKind) {
  return {.control = control,
          .kind = kind,
          .column = column,
          .caption = label,
          .labelBeside = true,
          .width = width,
          .items = items,
          .place = FieldColumn::Side,
          .track = track};
}

std::vector<BoundField*> editedFields(const RecordForm& form);

}  // namespace kestrova
