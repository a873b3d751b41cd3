// The work of KestrovaUpg without its windows: the upgrade and reinstall sequences (service control, the
// program files of Temp/ under their journal, migration of the database, and the way back after a
// failure). The command line and the start-up checks are in start_up.h, the program files and their
// journal in replacement.h, the way back after a failure in way_back.h, the removal path in removal.h.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/migrate.h"
#include "platform/process.h"
#include "platform/service.h"
#include "upgrade/replacement.h"
#include "upgrade/start_up.h"

namespace kestrova {

// ---- Texts the windows show --------------------------------------------------------------------------

inline constexpr std::string_view kUpgradeCaption = "Upgrade in Progress";
inline constexpr std::string_view kReinstallCaption = "Service Installation";
inline constexpr std::string_view kRestoring = "Restoring the previous installation...";
inline constexpr std::string_view kRestored = "The previous installation was restored.";
inline constexpr std::string_view kRestoreFailed = "Restoring the previous installation failed.";
inline constexpr int kUpgradeSteps = 11;    // progress range of the upgrade window
inline constexpr int kReinstallSteps = 6;   // and of the reinstall window

// ---- What the sequences use --------------------------------------------------------------------------

// What a sequence needs of the window that shows it: the progress bar, the status line, and the wait that
// keeps the window alive (WaitMs).
class SequenceDisplay {
 public:
  virtual ~SequenceDisplay() = default;
  virtual void progress(int step) = 0;
  virtual void status(const std::string& text) = 0;
  virtual void WaitMs(int ms) = 0;
  // How far a long step that reads a whole file has come, in percent of it; the window shows it and
  // repaints (the terminal has said the step already).
  virtual void share(int percent) { (void)percent; }
};

struct UpgradeTools {
  ServiceControl& service;
  ProcessRunner& runner;              // starts KestrovaSrv -install_noMsg
  UpgradeHooks migrationHooks{};      // passed to UpgradeDatabase (fault tests)
  KilledBefore killedBefore{};        // also asked once at each step of the migration ("migrate step 20")
  std::string procRoot = "/proc";     // where the users of the database are looked for
};

struct SequenceResult {
  SequenceResult() = default;
  SequenceResult(bool done, std::string failureText, std::string warningText = {})
      : ok(done), failure(std::move(failureText)), warning(std::move(warningText)) {}

  bool ok{};
  std::string failure;   // the error box's text when !ok
  std::string warning;   // when ok: what did not come about and what follows from it (the last status too)
};

// ---- The sequences -----------------------------------------------------------------------------------

// The upgrade window's sequence: refuse while a program other than the service has the database open or
// holds the folder's instance lock, note the service's state in the journal, stop and remove the
// service, replace the program files, migrate the database (a current one only gets the log indexes it
// lacks or holds on earlier keys), have the new server register itself and start it, and remove the
// installed programs' copies from Temp/. A failure once something changed takes the way back to the
// installation as it was before the first, unfinished run: its program files, the database from the copy
// made before its migration (only while the live file is the one a migration left partly done: a file
// restored since is never overwritten by an older copy), the service registered and running as it was.
// Log indexes that could not be made end the sequence with a warning, not a failure: the database is
// complete without them. `DatabaseVersion` follows the migration.
SequenceResult runUpgrade(UpgStartUp& start, UpgradeTools& tools, SequenceDisplay& display);
// The reinstall window's sequence: the same checks, then the service without the files and the
// migration (a replacement that a kill interrupted after the migration is finished first). A failure to
// claim the folder once the service is removed registers it again as it was. Programs of Temp/ that the
// installation holds as they are go from there once it succeeded.
SequenceResult runReinstall(const UpgStartUp& start, UpgradeTools& tools, SequenceDisplay& display);

}  // namespace kestrova
