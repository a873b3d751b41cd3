// What the MIB compiler's tests share: the compile list pane as a run sees it, and one console with the
// model of the "Compile..." dialog on a program folder.
#pragma once

#include <QString>
#include <QTest>

#include "console/core/server_link.h"
#include "console/mib/mib_compile.h"
#include "fakes/scripted_dialogs.h"
#include "support/qt_wait.h"

namespace kestrova {

// The compile log and the "Open MIB with Row Counter" button of the pane.
class RecordingPane final : public CompileLogView {
 public:
  void clearCompileLog() override { log.clear(); }
  void appendCompileLog(const QString& text) override { log += text; }
  void showLookUpError() override { lookUpErrorShown = true; }
  QString log;
  bool lookUpErrorShown{};
};

// Runs a compilation to its end on the event loop; false when it did not end in time.
inline bool compileToTheEnd(MibCompileInfo& info) {
  info.Form_Activate();
  return QTest::qWaitFor([&] { return !info.running(); }, kWaitMs);
}

// A console on the program folder `programFolder` with the model of the dialog.
struct Compiler {
  explicit Compiler(const QString& programFolder) { c.shell.AppPath = programFolder; }
  bool compile() { return compileToTheEnd(info); }
  ScriptedDialogs dialogs;
  NoServerLink link;
  Console c{dialogs, link};
  RecordingPane pane;
  MibCompileInfo info{c, pane};
};

}  // namespace kestrova
