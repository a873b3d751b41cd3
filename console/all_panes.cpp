#include "console/all_panes.h"

#include <vector>

#include "console/groups/group_pane.h"
#include "console/logs/log_stats_pane.h"
#include "console/modem/modem_pane.h"
#include "console/receivers/receiver_pane.h"
#include "console/settings/settings_panes.h"
#include "console/sources/source_panes.h"
#include "console/web/web_panes.h"

namespace kestrova {

PaneList allPanes() {
  static const std::vector<const PaneDef*> kPanes = [] {
    std::vector<const PaneDef*> out;
    for (const PaneList module : {receiverPanes(), groupPanes(), sourcePanes(), settingsPanes(), logPanes(), webPanes()})
      out.insert(out.end(), module.begin(), module.end());
    out.push_back(&frmSettingsModem);  // the modem's folder has this one pane
    return out;
  }();
  return kPanes;
}

}  // namespace kestrova
