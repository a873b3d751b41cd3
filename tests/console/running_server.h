// A KestrovaSrv of the build running on a test's program folder, its agent on 127.0.0.1 read with
// net-snmp's snmpget, for the console tests that talk to a real server; RunningServer is the whole
// setup most of them need.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <chrono>
#include <memory>

#include "console/console_fixture.h"
#include "console/core/snmp_link.h"
#include "console/loopback.h"
#include "support/net_snmp.h"
#include "support/qt_wait.h"
#include "support/run_program.h"

namespace kestrova {

// The environment of a net-snmp program with `folder` as its configuration and state folder.
inline QProcessEnvironment netSnmpProcessEnv(const QString& folder) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const std::string& entry : netSnmpEnv(folder.toStdString())) {
    const auto equals = entry.find('=');
    env.insert(QString::fromStdString(entry.substr(0, equals)), QString::fromStdString(entry.substr(equals + 1)));
  }
  return env;
}

// net-snmp's snmpget with a configuration and state folder of its own; only its standard output is read.
class SnmpGet {
 public:
  // `community`: the get community its requests carry.
  explicit SnmpGet(QString community = QStringLiteral("nms-read"))
      : community_(std::move(community)), env_(netSnmpProcessEnv(home_.path())) {}
  // The value of one object of the agent on 127.0.0.1:port; empty when it did not answer within
  // `answerWait` (the shared wait limit, or a short time for a request meant to go unanswered).
  QString value(quint16 port, const char* name, std::chrono::seconds answerWait = kWaitLimit) const {
    QProcess get;
    get.setProcessEnvironment(env_);
    get.start("snmpget", {"-v1", "-c", community_, "-On", "-Oqv", "-t", QString::number(answerWait.count()), "-r0",
                          QStringLiteral("127.0.0.1:%1").arg(port), QString::fromLatin1(name)});
    if (!get.waitForFinished(kWaitMs)) {
      get.kill();
      get.waitForFinished(kWaitMs);
      return "<snmpget did not end>";
    }
    return QString::fromUtf8(get.readAllStandardOutput()).trimmed();
  }

 private:
  QString community_;
  QTemporaryDir home_;
  QProcessEnvironment env_;
};

// KestrovaSrv on the folder, as the service runs it; its event log copied into the folder.
class ServerProcess {
 public:
  ServerProcess(const ProgramFolder& folder, quint16 port, const SnmpGet& get) : folder_(folder), port_(port), get_(get) {}
  ~ServerProcess() { stop(); }

  // Started, and its agent answers (a loaded machine starts it slowly).
  bool start() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KESTROVA_HOME", folder_.path());
    env.insert("KESTROVA_EVENTLOG_FILE", folder_.file("events.txt"));
    process_.setProcessEnvironment(env);
    const qsizetype startsBefore = starts();
    process_.start(QCoreApplication::applicationDirPath() + "/KestrovaSrv", {});
    if (!process_.waitForStarted(kWaitMs)) return false;
    // The start's entry comes once every input is open, the agent among them; then a request is answered.
    return waitUntil([&] { return starts() > startsBefore; }, kWaitLimit, [] { QTest::qWait(100); }) &&
           !get_.value(port_, kOidRunState).isEmpty();
  }
  // Its process number while it runs.
  qint64 pid() const { return process_.processId(); }
  void stop() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(kWaitMs)) {
      process_.kill();
      process_.waitForFinished(kWaitMs);
    }
  }

 private:
  // The start entries in the event-log copy so far (a folder may see several starts).
  qsizetype starts() const {
    QFile events(folder_.file("events.txt"));
    return events.open(QIODevice::ReadOnly) ? events.readAll().count("I [101]") : 0;
  }

  const ProgramFolder& folder_;
  quint16 port_;
  const SnmpGet& get_;
  QProcess process_;
};

// A program folder whose agent settings name address:port with communities of their own.
inline bool pointAgentAt(ProgramFolder& folder, quint16 port, const QString& address = "127.0.0.1") {
  folder.sql(QStringLiteral("UPDATE Settings_SNMP_Agent SET Enabled = -1, IpAddress = '%1', UdpPort = %2, "
                            "GetComm = 'nms-read', SetComm = 'nms-write'")
                 .arg(address)
                 .arg(port));
  return folder.sql("SELECT UdpPort FROM Settings_SNMP_Agent") == QString::number(port);
}

// KestrovaSrv on a test's program folder with its agent on 127.0.0.1 and a free port, beside the
// console, and events written into its drop file as an NMS writes them (VexaLog).
class RunningServer {
 public:
  explicit RunningServer(ProgramFolder& folder) : folder_(folder) {}

  // The agent pointed at a free port, then the server started; false when any of it failed.
  bool start() {
    port_ = freeUdpPort();
    if (port_ == 0 || !pointAgentAt(folder_, port_)) return false;
    process_ = std::make_unique<ServerProcess>(folder_, port_, get_);
    return process_->start();
  }
  void stop() {
    if (process_) process_->stop();
  }
  qint64 pid() const { return process_ ? process_->pid() : 0; }
  // One event written by VexaLog; its exit code.
  int drop(const char* priority, const char* node, const char* message) const {
    return runProgram(vexaLogPath(), {"--priority", priority, "--node", node, "--message", message, "--home",
                                      folder_.path().toStdString()})
        .exitCode;
  }
  // An object of the agent, read with snmpget.
  QString value(const char* name) const { return get_.value(port_, name); }
  // An integer object of the agent set with snmpset and the set community; whether the agent took it.
  bool set(const char* name, int value) const {
    QTemporaryDir home;
    QProcess set;
    set.setProcessEnvironment(netSnmpProcessEnv(home.path()));
    set.start("snmpset", {"-v1", "-c", "nms-write", "-t", QString::number(kWaitLimit.count()), "-r0",
                          QStringLiteral("127.0.0.1:%1").arg(port_), QString::fromLatin1(name), "i", QString::number(value)});
    return set.waitForFinished(kWaitMs) && set.exitCode() == 0;
  }

 private:
  ProgramFolder& folder_;
  SnmpGet get_;
  quint16 port_{};
  std::unique_ptr<ServerProcess> process_;
};

}  // namespace kestrova
