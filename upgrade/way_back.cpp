#include "upgrade/way_back.h"

#include <limits>
#include <random>
#include <utility>

#include "db/database.h"
#include "db/recordset.h"
#include "platform/paths.h"
#include "platform/syserror.h"
#include "platform/text.h"
#include "upgrade/engine.h"
#include "upgrade/removal.h"
#include "upgrade/start_up.h"

namespace kestrova {
namespace fs = std::filesystem;

namespace {

// A mark for the migration of this run, never 0.
std::int32_t newMark() {
  std::random_device random;
  std::uniform_int_distribution<std::int32_t> marks(1, std::numeric_limits<std::int32_t>::max());
  return marks(random);
}

}  // namespace

std::string databaseFileIn(const std::string& folder) { return dataFolderOf(folder) + std::string(kDatabaseFileName); }

std::string restoringCopyText(const std::string& copy) {
  return "Restoring the database from its copy (" + sizeText(fileSizeOf(copy)) + ") ...";
}

std::string writingRestoredText(const std::string& copy) {
  return "Writing the restored database (" + sizeText(fileSizeOf(copy)) + ") ...";
}

WayBack::WayBack(const std::string& folder, UpgradeTools& tools, SequenceDisplay& display, Journal journal)
    : folder_(folder),
      tools_(tools),
      display_(display),
      journal_(journal),
      unfinished_(readJournal(folder)),
      partlyMigratedWithoutCopy_(isPartlyMigratedWithoutCopy(folder, unfinished_)) {}

Result<void> WayBack::prepareMigration(UpgradeContext& ctx) {
  if (isWayBack(folder_, unfinished_)) {
    ctx.backupFile = unfinished_.databaseCopy;
    ctx.runMark = unfinished_.mark;
    return {};
  }
  // The file an unfinished run left partly migrated, whose copy of the original is lost: the migration
  // goes on under that run's mark, so that a later run still knows the file for what it is. (The copy
  // the migration makes first is one of a partly migrated file: no way back.) Nothing noted is set aside.
  if (partlyMigratedWithoutCopy_) {
    ctx.runMark = unfinished_.lostMark != 0 ? unfinished_.lostMark : newMark();
    return {};
  }
  if (!unfinished_.databaseCopy.empty()) TRY(setAsideStaleCopy());
  ctx.runMark = newMark();
  return {};
}

Result<void> WayBack::noteCopy(const fs::path& copy, std::string_view version, std::int32_t mark) {
  // What identifies the copy is read before anything of it is noted: a journal never names a copy
  // without it.
  const CopyIdentity identity = TRY(identifyCopy(copy.string()));
  TRY(mayGoOn(tools_.killedBefore, "note database"));
  TRY(noteDatabaseCopy(folder_, version, copy.string(), mark, identity));
  unfinished_.databaseCopy = copy.string();
  unfinished_.originalVersion = version;
  unfinished_.mark = mark;
  unfinished_.copyIdentity = identity;
  copyMadeHere_ = true;
  return {};
}

Result<void> WayBack::setAsideStaleCopy() {
  const std::string stale = unfinished_.databaseCopy;
  unfinished_.databaseCopy.clear();
  unfinished_.mark = 0;
  std::error_code ec;
  if (!fs::exists(stale, ec)) return {};
  std::string aside = stale + ".stale";
  for (int n = 1; fs::exists(aside, ec); ++n) aside = stale + ".stale." + std::to_string(n);
  TRY(mayGoOn(tools_.killedBefore, "set aside " + fs::path(stale).filename().string()));
  if (::rename(stale.c_str(), aside.c_str()) != 0) return sysError("Cannot set aside the stale copy " + stale);
  return {};
}

std::optional<std::string> WayBack::restore(const Service& service) {
  display_.status(std::string(kRestoring));
  std::string files, database, serviceText, databaseNote;  // what came of each part
  bool ok = true, filesBack = true;
  if (journal_ == Journal::Kept) {
    if (auto r = undoReplacement(folder_, tools_.killedBefore); r.ok()) {
      files = "\n\nThe old program files are back.";
    } else if (isKill(r.error())) {
      return std::nullopt;
    } else {
      ok = filesBack = false;
      files = "\n\nThe old program files could not all be put back: " + r.error().description + ". " + folder_ +
              std::string(kJournalName) + " names them: run KestrovaUpg again to put them back.";
    }
  }
  const std::string liveVersion = readStoredVersion(dataFolderOf(folder_)).valueOr("");
  const std::string file = databaseFileIn(folder_);
  // The journal goes with a restore by hand unless it still names program files to put back.
  const std::string journalRest = filesBack ? ", " + file + "-shm and " + folder_ + std::string(kJournalName)
                                            : " and " + file + "-shm";
  // What to do by hand when no copy at hand can serve.
  const auto byHand = [&](const std::string& version) {
    return " Run KestrovaUpg again to complete the upgrade, or, with the service stopped, copy a sound copy of the "
           "database at version " + version + " over " + file + " and delete " + file + "-wal" + journalRest + ".";
  };
  if (partlyMigratedWithoutCopy_) {
    // The copy of the original file that the journal notes is lost: gone, another file in its place, or
    // (a journal of the release before, carried along with a moved or copied folder) not in this
    // folder. No way back leads to the original file. This run's own copy (of the partly migrated file)
    // is none either, and goes; the journal stays, so that the next run knows the file for what it is.
    ok = false;
    if (copyMadeHere_) {
      std::error_code ec;
      fs::remove(unfinished_.databaseCopy, ec);
      (void)forgetDatabaseCopy(folder_, fs::path(unfinished_.databaseCopy).filename().string());
    }
    const std::string& lost = unfinished_.lostCopy;
    const std::string& version = unfinished_.lostVersion;
    if (unfinished_.lostOutside) {
      database = "\n\nThe database could not be restored: the copy made before its migration was noted as " + lost +
                 ", outside this folder, and this folder holds no " + fs::path(lost).filename().string() +
                 " of version " + version + ". " + liveDatabaseState(version) +
                 " Run KestrovaUpg again to complete the upgrade, or, with the service stopped, copy that copy over " +
                 file + " and delete " + file + "-wal" + journalRest + ".";
    } else {
      database = "\n\nThe database could not be restored: the copy made before its migration, " + lost + ", " +
                 whyCopyCannotServe(lost, version, unfinished_.lostIdentity, unfinished_.release, Digest::LeftToTheRestore)
                     .value_or("did not hold version " + version + " when this run began") +
                 ". " + liveDatabaseState(version) + byHand(version);
    }
  } else if (isWayBack(folder_, unfinished_) && liveVersion != kSchemaVersion) {
    // Only the copy that run made (as the journal identifies it), holding the noted version and passing
    // the quick check, is put over the live file: a restore of any other would lose the sound, partly
    // migrated file for an older one, one of another version or a damaged one. The live file then stays,
    // and the journal with it. The copy is checked right before it is restored, and the restore reads the
    // copy's own bytes, never a log beside it, and commits only when they are those the journal identifies.
    const std::string& copy = unfinished_.databaseCopy;
    const std::string& version = unfinished_.originalVersion;
    const auto& identity = unfinished_.copyIdentity;
    const auto refused = [&](const std::string& why) {
      ok = false;
      database = "\n\nThe database could not be restored: the copy made before its migration, " + copy + ", " + why +
                 ". " + liveDatabaseState(version) + byHand(version);
    };
    display_.status(checkingCopyText(copy));
    if (!mayGoOn(tools_.killedBefore, "restore database").ok()) return std::nullopt;
    // The SHA-256 of the copy is read once: by the restore, as it reads the copy's bytes.
    if (auto why = whyCopyCannotServe(copy, version, identity, unfinished_.release, Digest::LeftToTheRestore,
                                      sharesTo([this](int percent) { display_.share(percent); }))) {
      refused(*why);
    } else if (auto r = restoreDatabase(copy, identity); r.ok()) {
      databaseNote = " The database is as it was before the upgrade (version " + version +
                     "); the copy made before the migration is kept in " + copy + ".";
      database = "\n\n" + databaseNote.substr(1);
    } else if (r.error().number == kErrOtherBytes) {
      refused(otherBytesText());
    } else {
      ok = false;
      // The copy is called intact only when it still reads as it did before the restore.
      database = "\n\nThe database could not be restored: " + r.error().description + ". " + liveDatabaseState(version);
      if (auto whyNow = whyCopyCannotServe(copy, version, identity, unfinished_.release))
        database += " The copy made before its migration, " + copy + ", " + *whyNow + "." + byHand(version);
      else
        database += " The database as it was before the upgrade is kept intact in " + copy +
                    ": free space and run KestrovaUpg again to complete the upgrade, or, with the service stopped, "
                    "copy it over " + file + " and delete " + file + "-wal" + journalRest + ".";
    }
  } else if (copyMadeHere_ && liveVersion == unfinished_.originalVersion) {
    // No step committed: the file is as this run found it, and its copy the same bytes again.
    std::error_code ec;
    fs::remove(unfinished_.databaseCopy, ec);
    databaseNote = " The database was not changed (version " + unfinished_.originalVersion + ").";
  }
  const int original = unfinished_.serviceState >= 0 ? unfinished_.serviceState : service.stateAtStart;
  const bool registered = original != static_cast<int>(ServiceState::Unknown);
  if (service.removed || (registered && service.stateAtStart == static_cast<int>(ServiceState::Unknown))) {
    if (!mayGoOn(tools_.killedBefore, "register KestrovaSrv").ok()) return std::nullopt;
    // The registration takes seconds: the window shows it, and then the start, as the sequences do.
    display_.status("Attempting to install the service...");
    if (const std::optional<std::string> why = service.registerAgain()) {
      ok = false;
      serviceText = "\n\nThe service could not be installed again: " + asSentence(*why);
    } else {
      serviceText = "\n\nThe service was installed again.";
      if (original == static_cast<int>(ServiceState::Running)) {
        display_.status("Attempting to start the service...");
        if (auto e = startTheService(tools_.service)) {
          ok = false;
          serviceText = "\n\nThe service was installed again, but could not be started: " + *e;
        }
      }
    }
  }
  if (ok && journal_ == Journal::Kept) {
    if (!mayGoOn(tools_.killedBefore, "remove journal").ok()) return std::nullopt;
    if (!removeJournal(folder_).ok()) ok = false;
  }
  display_.status(std::string(ok ? kRestored : kRestoreFailed));
  if (!ok) return "\n\n" + std::string(kRestoreFailed) + files + database + serviceText;
  return std::string(serviceText.empty()
                         ? "\n\nThe previous installation was restored."
                         : "\n\nThe previous installation was restored and its service installed again.") +
         databaseNote;
}

// Through the backup API into the live file, in one write transaction under SQLite's locks: a restore
// that cannot complete (a full disk), or whose copy's bytes as it reads them are not those the journal
// identifies, leaves the live file as it was. A journal of the release before identifies none: its
// copy's bytes are taken as they are.
// The restore commits every page into the -wal; writing them into the file is a step of its own, said
// with its share, rather than the close's, which would write the whole database and sync it unsaid
// (seconds on end on a large one). Both files are synced in steps meanwhile (WriteProgressVfs): the
// share said is the disk's, and no sync at the end has the whole database left to write. While the
// restore's commit writes and syncs after the copy is read, the terminal goes on saying its last share.
Result<void> WayBack::restoreDatabase(const fs::path& copy, const std::optional<CopyIdentity>& identity) {
  std::error_code ec;
  if (!fs::is_regular_file(copy, ec)) return Error{ENOENT, "the copy " + copy.string() + " is missing"};
  const auto share = [this](int percent) { display_.share(percent); };
  int readShare = -1;     // of the copy read by the restore, once it has begun
  bool writing = false;   // the pages go from the -wal into the file
  const ReadProgress writtenShare = sharesTo(share);
  WriteProgressVfs writes(fileSizeOf(copy.string()), [&](std::uintmax_t written, std::uintmax_t total) {
    if (writing) writtenShare(written, total);
    else if (readShare >= 0) share(readShare);
  });
  auto live = TRY(Db::openThrough(dataFolderOf(folder_), writes.name()));
  display_.status(restoringCopyText(copy));
  const ReadProgress readFrom = sharesTo([&](int percent) { share(readShare = percent); });
  TRY(identity ? restoreDatabaseFrom(live, copy, identity->bytes, identity->sha256, readFrom)
               : restoreDatabaseFrom(live, copy, readFrom));
  writing = true;
  display_.status(writingRestoredText(copy));
  // The restore is committed: should this not come about, its pages stay in the -wal, where SQLite
  // reads them, and the close tries again.
  (void)writeLogIntoFile(live);
  return {};
}

std::string WayBack::liveDatabaseState(const std::string& originalVersion) {
  auto db = Db::open(dataFolderOf(folder_));
  if (!db.ok()) return "It cannot be opened (" + db.error().description + ") and may be damaged.";
  if (auto sound = quickCheck(*db); !sound.ok()) return "It may be damaged: " + sound.error().description;
  auto general = Recordset::openFirstRow(*db, "Settings_General");
  const std::string version = general.ok() ? general->text("Version").valueOr("?") : "?";
  const std::string partly = version == originalVersion
                                 ? ""
                                 : "It is partly migrated, from " + originalVersion + " towards " +
                                       std::string(kSchemaVersion) + ". ";
  return partly + "It stays as the failed upgrade left it, at the stored version " + version +
         ", and passes SQLite's quick check.";
}

}  // namespace kestrova
