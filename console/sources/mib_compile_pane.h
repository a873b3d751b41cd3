// The MIB compile list frmEventSnmpMibCompile: the compile list names.txt beside the MIB files of the
// mibfiles folder, Add/Remove and Up/Down, Refresh, Edit of an entry in the desktop's editor, and
// Compile with the "Compile..." dialog, whose log this pane shows. Bound to no table: nothing to undo
// and nothing to commit.
#pragma once

#include <QStringList>

#include "console/shell/pane_form.h"
#include "console/mib/mib_compile.h"
#include "console/mib/mib_compile_list.h"

class QAction;
class QLabel;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QToolBar;

namespace kestrova {

class MibCompilePane final : public PaneForm, public CompileLogView {
 public:
  MibCompilePane(Console& c, const PaneDef& def, QWidget* parent = nullptr);

  // FormStartUp_frmEventSnmpMibCompile: the folder listed again and names.txt read.
  void FormStartUp() override;
  void OpenNamesTxt();
  void frmEventSnmpMibCompile_EditCompileList(CompileListEdit edit);
  void frmEventSnmpMibCompile_UpdateButtons();
  void cmdRefresh_Click();
  void cmdCompile_Click();
  // Edit of the selected compile-list entry, of the selected MIB file, and the error copy.
  void mnuMibCompileProperties_Click();
  void mnuMibFileProperties_Click();
  void cmdLookUpError_Click();

  // ---- CompileLogView ----
  void clearCompileLog() override;
  void appendCompileLog(const QString& text) override;
  void showLookUpError() override;

  QString mibFolderPath() const;

  // ---- Controls ----
  QLabel* lblCompileList{};
  QListWidget* lbxMibCompileList{};
  QLabel* lblFileList{};
  QListWidget* lbxMibFileList{};
  QToolBar* tbrRightLeft{};
  QAction* btnAdd{};
  QAction* btnRemove{};
  QToolBar* tbrUpDown{};
  QAction* btnUp{};
  QAction* btnDown{};
  QPushButton* cmdCompile{};
  QPushButton* cmdRefresh{};
  QLabel* lblCompileLog{};
  QPlainTextEdit* txtCompileLog{};
  QPushButton* cmdLookUpError{};
  QMenu* mnuMibCompileInfo{};
  QAction* mnuMibCompileProperties{};
  QMenu* mnuMibFileInfo{};
  QAction* mnuMibFileProperties{};

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void toolbarClick(QToolBar* bar, CompileListEdit edit);
  // Hands a file of the folder to the desktop's editor: only a bare file name, else a message.
  void openInEditor(const QString& name);
  QString selectedEntry() const;
};

extern const PaneDef frmEventSnmpMibCompile;

}  // namespace kestrova
