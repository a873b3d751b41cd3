// A KestrovaSrv of the build running on a test's program folder, its agent on 127.0.0.1 read with
// net-snmp's snmpget, for the console tests that talk to a real server.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "console/console_fixture.h"
#include "console/core/snmp_link.h"
#include "support/net_snmp.h"
#include "support/qt_wait.h"

namespace kestrova {

// net-snmp's snmpget with a configuration and state folder of its own; only its standard output is read.
class SnmpGet {
 public:
  // `community`: the get community its requests carry.
  explicit SnmpGet(QString community = QStringLiteral("nms-read")) : community_(std::move(community)) {
    env_ = QProcessEnvironment::systemEnvironment();
    for (const std::string& entry : netSnmpEnv(home_.path().toStdString())) {
      const auto equals = entry.find('=');
      env_.insert(QString::fromStdString(entry.substr(0, equals)), QString::fromStdString(entry.substr(equals + 1)));
    }
  }
  // The value of one object of the agent on 127.0.0.1:port; empty when it did not answer.
  QString value(quint16 port, const char* name) const {
    QProcess get;
    get.setProcessEnvironment(env_);
    get.start("snmpget", {"-v1", "-c", community_, "-On", "-Oqv", "-t1", "-r1", QStringLiteral("127.0.0.1:%1").arg(port),
                          QString::fromLatin1(name)});
    if (!get.waitForFinished(kWaitMs)) {
      get.kill();
      get.waitForFinished(5000);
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
    process_.start(QCoreApplication::applicationDirPath() + "/KestrovaSrv", {});
    if (!process_.waitForStarted(kWaitMs)) return false;
    return waitUntil([&] { return !get_.value(port_, kOidRunState).isEmpty(); }, kWaitLimit,
                     [] { QTest::qWait(100); });
  }
  void stop() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(30000)) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }

 private:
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

}  // namespace kestrova
