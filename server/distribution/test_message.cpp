#include "server/distribution/test_message.h"

#include <string>
#include <utility>

#include "db/database.h"
#include "db/recordset.h"
#include "server/delivery/delivery.h"
#include "server/distribution/result_traps.h"
#include "server/logs/alarm_log.h"
#include "server/runtime/errors.h"

namespace kestrova {
namespace {

// The delivery of a Receiver_Test row: not sent yet, no result text.
Result<Delivery> deliveryOf(Recordset& rs) {
  std::string type = TRY(rs.text("Type"));
  std::string oper = TRY(rs.text("Operator"));
  std::string address = TRY(rs.text("Address"));
  std::string name = TRY(rs.text("Name"));
  std::string message = TRY(rs.text("Message"));
  const bool moCall = TRY(rs.boolean("PagerNumMoCall"));
  std::string code = TRY(rs.text("PagerNumCode"));
  const auto delay = TRY(readInt16(rs, "PagerNumDelay"));
  return Delivery{.type = std::move(type), .oper = std::move(oper), .address = std::move(address),
                  .name = std::move(name), .message = std::move(message), .pagerNumMoCall = moCall,
                  .pagerNumCode = std::move(code), .pagerNumDelay = delay};
}

}  // namespace

void ProcessTestMessage(Server& s) {
  guarded(s, "ProcessTestMessage", [&]() -> Result<void> {
    {
      Db& db = TRY(serverDb(s));
      Recordset rs = TRY(Recordset::open(db, "Receiver_Test", LockMode::Optimistic));
      for (; !rs.eof(); rs.moveNext()) {
        Delivery d = TRY(deliveryOf(rs));
        if (d.name.empty()) continue;
        const std::string stored = d.message;  // the routine may rewrite it as it goes out
        deliver(s, d);

        TestMessageResult& t = s.distribution.Test;
        t.TestRecvName = d.name;
        t.TestRecvMess = stored;
        t.TestRecvType = d.type;
        t.TestRecvSendStatusInt = std::to_string(statusCode(d.status));
        t.TestRecvSendStatus = d.statusText;
        UpdateAlarmLog(s, 1, ListKind::TestMessage);
        ForwardSendStatus(s, 1, ListKind::TestMessage);
        TRY(rs.deleteCurrent());
      }
    }
    letEventsRun(s.loop);
    return {};
  });
}

}  // namespace kestrova
