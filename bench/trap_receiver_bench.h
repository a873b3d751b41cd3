// The trap receiver of the trap benchmarks: a fresh program folder whose receiver listens on 127.0.0.1
// (any free port, community "public", undefined traps kept), opened as the start sequence opens it.
#pragma once

#include <memory>
#include <string>

#include "db/create.h"
#include "db/database.h"
#include "fakes/recording_event_log.h"
#include "platform/loop.h"
#include "platform/socket.h"
#include "server/intake/trap_receiver.h"
#include "server/runtime/errors.h"
#include "server/app/inputs.h"
#include "server/runtime/listeners.h"
#include "server/runtime/server.h"
#include "support/temp_dir.h"

namespace kestrova {

struct BenchTrapReceiver {
  TempDir dir;
  SystemClock clock;
  RecordingEventLog log;
  Loop loop;
  std::unique_ptr<Server> server;
  Endpoint target;

  // Opens the receiver; the reason when it cannot, else empty.
  std::string open() {
    if (!createDatabase(dir.path()).ok()) return "no database";
    {
      auto db = Db::open(dir.path());
      if (!db.ok() || !db->exec("UPDATE \"Event_SNMP_TrapServer\" SET \"Enabled\"=-1, \"IpAddress\"='127.0.0.1', "
                                "\"UdpPort\"=0, \"Community\"='public', \"SkipTrapsNotDef\"=0")
                           .ok())
        return "no trap receiver settings";
    }
    server = std::make_unique<Server>(clock, log, dir.path(), loop);
    Server& s = *server;
    s.inputs.TrapDatagram = onTrapDatagram;
    ServiceOpen(s, "snmpManager");
    if (!TrapReceiverOpen(s)) return "the trap receiver did not open";
    s.traps.InTrapNext = 1;
    target = Endpoint{"127.0.0.1", s.traps.snmpManager.localEndpoint()->port};
    return {};
  }
};

}  // namespace kestrova
