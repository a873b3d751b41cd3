// What the settings panes share beyond the record form: the fields their Undo saves (every bound
// field but the read-only notes, which the console never changes).
#pragma once

#include <vector>

#include "console/shell/record_form.h"

namespace kestrova {

std::vector<BoundField*> editedFields(const RecordForm& form);

}  // namespace kestrova
