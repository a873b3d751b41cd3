// The program start of KestrovaSrv: one instance per program folder, the command line ("-install",
// "-install_noMsg", "-uninstall", none; "-h" and "--help" for the usage), the registration as the
// systemd service, and the service run itself (where the event log goes, said once on standard error;
// start sequence, the loop until SIGTERM, SIGINT or SIGHUP, stop sequence).
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "platform/service.h"
#include "server/runtime/server.h"

namespace kestrova {

enum class CommandLine { Run, Install, InstallNoMsg, Uninstall, Help, Invalid };

// Compared exactly: empty runs the service; the first 8 characters "-install" register it (exactly
// "-install_noMsg" without the success message); exactly "-uninstall" removes it; exactly "-h" or
// "--help" asks for the usage; anything else is invalid.
CommandLine parseCommandLine(std::string_view commandLine);
// The line between "Invalid command option." and the hint to --help: the command line as given
// (its arguments joined by blanks), which no option of KestrovaSrv is.
std::string notAnOptionText(std::string_view commandLine);
// The command line as one text: the arguments joined by single blanks.
std::string commandLineText(int argc, char** argv);

// Message boxes of the command-line runs: information on the standard output, errors on the standard
// error, one text per box.
struct MessageBoxes {
  std::ostream& out;
  std::ostream& err;
  void information(std::string_view text) const { out << text << '\n'; }
  void error(std::string_view text) const { err << text << '\n'; }
};

// The texts of the program start.
inline constexpr std::string_view kTextAlreadyRunning = "The Kestrova Service is already running.";
inline constexpr std::string_view kTextNoDatabase = "Kestrova.mdb does not exits.";
inline constexpr std::string_view kTextInstalled = "Kestrova Service installed successfully.";
inline constexpr std::string_view kTextUninstalled = "Kestrova Service uninstalled successfully.";
// A failed install: the period gives way to ": " and the reason ("[2] The unit folder ...: No such file or directory").
inline constexpr std::string_view kTextInstallFailed = "The Kestrova Service failed to install.";
inline constexpr std::string_view kTextUninstallFailed = "The Kestrova Service failed to uninstall.";
// A failed start: the period gives way to ": " and the error entry that ended the start, when there is one.
inline constexpr std::string_view kTextStartFailed = "The Kestrova Service failed to start.";
inline constexpr std::string_view kTextInvalidOption = "Invalid command option.";
// The line after "Invalid command option.": where the options are listed.
inline constexpr std::string_view kTextSeeHelp = "Run KestrovaSrv --help for the options.";
inline constexpr std::string_view kTextServiceInstalled = "The service was installed.";
inline constexpr std::string_view kTextServiceUninstalled = "The service was uninstalled.";
// The answer to "-h" and "--help", on the standard output.
inline constexpr std::string_view kTextUsage =
    "usage: KestrovaSrv [-install | -install_noMsg | -uninstall | -h | --help]\n"
    "  (none)          run the server in the foreground until SIGTERM, SIGINT or SIGHUP (a closing\n"
    "                  terminal), as systemd runs it\n"
    "  -install        write the systemd unit kestrova.service for this program folder and enable it\n"
    "  -install_noMsg  the same without the success message\n"
    "  -uninstall      stop, disable and remove the unit\n"
    "  -h, --help      this text\n"
    "The program folder is $KESTROVA_HOME; else the folder data beside KestrovaSrv, when there is one\n"
    "and the folder of KestrovaSrv holds no Kestrova.mdb (on an installation: /opt/kestrova/data); else\n"
    "the folder of KestrovaSrv. It holds the database Kestrova.mdb\n"
    "(a new one: KestrovaDb create FOLDER). Started by root on a folder of another account, KestrovaSrv\n"
    "acts as that account there. The event log is syslog, ident KestrovaSrv, through the socket\n"
    "/dev/log ($KESTROVA_SYSLOG_SOCKET names another); $KESTROVA_EVENTLOG_FILE names a file that\n"
    "receives a copy of each entry. A run says first, on standard error, where the entries go; when\n"
    "neither syslog nor the file takes them, they go to standard error.";
// The line on the standard error after a refusal for want of Kestrova.mdb in the program folder `home`:
// where the server looked and how to make one.
std::string missingDatabaseHint(const std::string& home);

// Where the database message sends the operator for the data-access components.
inline constexpr std::string_view kDataAccessDownloadAddress = "https://packages.debian.org/bookworm/libsqlite3-0";
// The database message: its lines joined by single LF characters.
std::string databaseMessage();

// Exit statuses of the program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitInvalidOption = 2;

// "-install": needs Kestrova.mdb whose Settings_General can be read, then writes and enables the unit
// (ExecStart `executable`, the program folder s.AppPath). Entry 107 on success; on failure entry 106
// " (Module: Form_Load)" (not counted) and the failure message. Returns the exit status.
int installCommand(Server& s, ServiceControl& sc, const MessageBoxes& box, const std::string& executable,
                   bool showMessage);
// "-uninstall": stops, disables and removes the unit; no database check.
int uninstallCommand(Server& s, ServiceControl& sc, const MessageBoxes& box);

// The whole program: lock, command line, and the run. `argv` as main has it.
int kestrovaSrvMain(int argc, char** argv, const MessageBoxes& box);

}  // namespace kestrova
