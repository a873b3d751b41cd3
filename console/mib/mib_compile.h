// The "Compile..." run without its widgets: reads the compile list names.txt, prepares and loads each
// listed MIB file, takes the traps each one defines (at most 200 a run) with their variables and the
// default actions of the file's default-filter file, writes variables.txt (and compile.err for a file
// that fails), and after a reading without error brings the trap definitions of the database in line
// in one transaction. It runs as a StepJob on the event loop, the window served after every trap; the
// dialog shows this state and follows its signals.
#pragma once

#include <QObject>
#include <QString>
#include <filesystem>
#include <string>
#include <vector>

#include "console/core/console.h"
#include "console/core/step_job.h"
#include "console/mib/mib_parser.h"
#include "console/mib/mib_prepare.h"
#include "console/mib/trap_definition_update.h"

namespace kestrova {

// What the run writes into the MIB compile list pane: its compile log and the visibility of the
// button that opens compile.err.
class CompileLogView {
 public:
  virtual ~CompileLogView() = default;
  virtual void clearCompileLog() = 0;
  virtual void appendCompileLog(const QString& text) = 0;
  // The button "&Open MIB with Row Counter" becomes visible.
  virtual void showLookUpError() = 0;
};

// Files of the mibfiles folder that the run reads and writes.
inline constexpr const char* kNamesFileName = "names.txt";
inline constexpr const char* kVariablesFileName = "variables.txt";
inline constexpr const char* kCompileErrFileName = "compile.err";
inline constexpr const char* kDefaultFilterFolderName = "defaultfilter";

// Texts of the info line.
inline constexpr const char* kInfoNamesMissing = "Error: Names.txt not found...";
inline constexpr const char* kInfoSeeLog = "Error: See Compile Log for more info...";
inline constexpr const char* kInfoProcessing = "Processing Trap Definitions ...";
inline constexpr const char* kInfoEnterprises = "Updating Enterprises ...";
inline constexpr const char* kInfoCompileOk = "Compile OK.";
inline constexpr const char* kReadMibsErrorText = "Error in Module: Compile_ReadMibs.";

// ---- Rules of the run on one trap (pure, for the tests) ----

// The enterprise OID up to the first "." at or after its 13th character; the whole OID without one.
std::string enterpriseOidOf(std::string_view oid);
// The syntax text of a variable as the entry keeps it: "DisplayString" for any DisplayString, the
// values of an INTEGER enumeration, the values of an INTEGER textual convention recorded in the run,
// else the syntax as given.
std::string variableSyntax(std::string_view syntax, const TextualConventions& conventions);
// The default action of `trapName` in the lines of a default-filter file: the first line that begins
// with the name decides; it gives defaults only with at least four commas. False when none applies.
bool applyDefaultAction(const std::vector<std::string>& filterLines, std::string_view trapName, CompiledTrap& entry);

// The model of the dialog frmEventSnmpMibCompileInfo.
class MibCompileInfo : public QObject {
  Q_OBJECT
 public:
  struct ProgressBar {
    int min{}, max{100}, value{};
  };

  MibCompileInfo(Console& c, CompileLogView& pane);

  // ---- What the dialog shows ----
  const QString& txtCompileInfo() const { return info_; }
  const QString& txtTrapsDeleted() const { return deleted_; }
  const QString& txtTrapsAdded() const { return added_; }
  const QString& txtTrapsTotal() const { return total_; }
  const ProgressBar& pbr() const { return pbr_; }
  bool cmdAbortEnabled() const { return abortEnabled_; }
  bool cmdDoneEnabled() const { return doneEnabled_; }
  bool running() const { return running_; }

  // The traps of the last run, in the order taken.
  const std::vector<CompiledTrap>& CompiledTraps() const { return traps_; }
  const TextualConventions& textualConventions() const { return conventions_; }

  // ---- The run ----
  // Starts the whole compilation, as the dialog runs it when it is shown: the reading, then (only when
  // it did not fail) the update of the trap definitions; workcopy.tmp is removed in every case. It
  // goes on from the event loop, running() until it ends; destroying the model ends it.
  void Form_Activate();
  // The reading part, as a job its caller starts and keeps; a failure leaves Abort enabled.
  StepJob<> Compile_ReadMibs();

 signals:
  // Any of the shown values changed (the dialog repaints).
  void changed();
  // A MIB file failed to load (the dialog beeps).
  void loadFailed();
  // The run is over (running() is false).
  void finished();

 private:
  class Reading;
  class UpdateProgress;
  struct WorkCopy;

  StepJob<> compile();
  std::filesystem::path mibPath(std::string_view name) const;
  void setInfo(const QString& text);
  void advance();
  void fail();
  void updateTrapDefinitions();

  Console& c_;
  CompileLogView& pane_;
  QString info_, deleted_, added_, total_;
  ProgressBar pbr_;
  bool abortEnabled_{}, doneEnabled_{}, running_{};
  std::vector<CompiledTrap> traps_;
  TextualConventions conventions_;
  StepJob<> job_;  // the run; it ends before the rest of the model goes
};

}  // namespace kestrova
