#include "server/runtime/settings_file.h"

#include "db/errors.h"
#include "server/runtime/errors.h"

namespace kestrova {

bool iniFileExists(const Server& s) { return findSettingsFile(s.AppPath).has_value(); }

void Kestrova_ini(Server& s) {
  const auto problem = readSettingsFile(s.AppPath, s.ini);
  if (!problem) return;
  if (problem->unreadable) {
    LogProcError(s, *problem->unreadable, "Kestrova_ini");
    return;
  }
  LogProcError(s, typeMismatch(problem->key + " needs True, False or a number, not \"" + problem->value + "\""),
               "Kestrova_ini");
}

bool commPortHasLines(const Server& s, int n) { return commPortHasLines(s.ini, n); }

std::string commDevicePath(const Server& s, int n) { return commDevicePath(s.ini, n); }

}  // namespace kestrova
