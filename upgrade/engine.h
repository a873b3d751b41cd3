// The work of KestrovaUpg without its windows: the upgrade and reinstall sequences (service control, the
// program files of Temp/ under their journal, migration of the database, and the way back after a
// failure). The command line and the start-up checks are in start_up.h, the program files and their
// journal in replacement.h, the way back after a failure in way_back.h, the removal path in removal.h.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/migrate.h"
#include "platform/clock.h"
#include "platform/fd.h"
#include "platform/file_users.h"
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

// ---- One KestrovaUpg per installation folder ----------------------------------------------------------

// <folder>KestrovaUpg.lock: KestrovaUpg's own lock on an installation folder (the server's instance lock
// is the folder itself, which the sequences take once the service is removed).
inline constexpr std::string_view kUpgradeLockName = "KestrovaUpg.lock";

// The refusal while another KestrovaUpg works on the folder: "Another KestrovaUpg runs on <folder>
// (KestrovaUpg (process N)). Let it end, then start KestrovaUpg again.", then that nothing has been
// changed. `holders` are the processes found holding what told it; none: the lock file is named. When
// none of them is a KestrovaUpg, another program holds the lock file: "Another program holds
// KestrovaUpg's lock file <folder>KestrovaUpg.lock (flock (process N), sleep (process M)). Let it end or
// end it, then ...". A holder stopped by a signal (Ctrl+Z) never ends by itself: it is named "(process
// N, stopped)", and the text says how to resume or end it.
std::string anotherUpgradeText(const std::string& InstallFolder, const std::vector<FileUser>& holders);

// An exclusive flock on <folder>KestrovaUpg.lock, taken before the start-up looks at the folder and held
// until the program ends, so that a second KestrovaUpg on the folder is refused before it changes
// anything, with or without its windows. A kill releases it with the process; the file it leaves blocks
// nothing. An ordinary end removes the file (while still holding the lock: a KestrovaUpg that opened it
// meanwhile finds it gone and takes a new one).
class UpgradeLock {
 public:
  // The lock; refused with anotherUpgradeText while another process holds it; an error naming the file
  // when it cannot be made or opened (a link, or no regular file, in its place). For a folder without a
  // database nothing is held (nor made): there is nothing to change, and the start-up refuses it.
  static Result<UpgradeLock> take(const std::string& InstallFolder, const std::string& procRoot = "/proc");

  UpgradeLock(UpgradeLock&&) noexcept = default;
  UpgradeLock& operator=(UpgradeLock&&) noexcept;
  ~UpgradeLock() { release(); }

  bool held() const { return fd_.valid(); }
  // Removes the file and ends the lock (also at the end of the program).
  void release();

 private:
  UpgradeLock(std::string path, Fd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

  std::string path_;
  Fd fd_;
};

// ---- What the sequences use --------------------------------------------------------------------------

// What a sequence needs of the window that shows it: the progress bar, the status line, and the wait that
// keeps the window alive (WaitMs).
class SequenceDisplay {
 public:
  virtual ~SequenceDisplay() = default;
  virtual void progress(int step) = 0;
  virtual void status(const std::string& text) = 0;
  virtual void WaitMs(int ms) = 0;
  // How far a long step that reads a whole file has come, in percent of it, after each read: the window
  // shows each new percent and repaints, the terminal says it every few seconds.
  virtual void share(int percent) { (void)percent; }
};

// The sequences on a terminal: a line for each new status; and while a long step reads a whole file, its
// share ("Restoring the database from its copy (1.5 GB) ... 37%") once kShareLineEvery has passed since
// the step's last line, so that such a step is never silent for long while not filling the terminal
// with a line for each percent (the window shows every one).
class TerminalDisplay final : public SequenceDisplay {
 public:
  static constexpr std::chrono::seconds kShareLineEvery{2};
  using Line = std::function<void(const std::string& line)>;
  using Wait = std::function<void(int ms)>;

  // `line` writes a line; `wait` is the sequences' WaitMs.
  TerminalDisplay(const Clock& clock, Line line, Wait wait)
      : clock_(clock), line_(std::move(line)), wait_(std::move(wait)) {}

  void progress(int) override {}
  void status(const std::string& text) override;
  void share(int percent) override;
  void WaitMs(int ms) override { wait_(ms); }

 private:
  const Clock& clock_;
  Line line_;
  Wait wait_;
  std::string status_;   // the last status written
  MonoTime lastLine_{};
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
