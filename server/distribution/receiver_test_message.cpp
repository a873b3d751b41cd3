/*
 * Each named row is turned into a recipient, delivered, and its outcome copied into the shared
 * test result, which is refilled for every row, so logging and forwarding must finish before the
 * next one. An error from TRY ends the whole run, leaving the current row and those after it in
 * the table.
 */
#include "server/distribution/receiver_test_message.h"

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

// The recipient of a Receiver_Test row: not sent yet, no result text.
Result<Recipient> recipientOf(Recordset& rs) {
  // A field that cannot be read fails the whole row, before anything is sent for it.
  std::string type = TRY(rs.text("Type"));
  std::string oper = TRY(rs.text("Operator"));
  std::string address = TRY(rs.text("Address"));
  std::string name = TRY(rs.text("Name"));
  std::string message = TRY(rs.text("Message"));
  const bool moCall = TRY(rs.boolean("PagerNumMoCall"));
  std::string code = TRY(rs.text("PagerNumCode"));
  const auto delay = TRY(readInt16(rs, "PagerNumDelay"));
  return Recipient{.Name = std::move(name), .Type = std::move(type), .Addr = std::move(address),
                   .Oper = std::move(oper), .Mess = std::move(message), .PagerNumMoCall = moCall,
                   .PagerNumCode = std::move(code), .PagerNumDelay = delay};
}

}  // namespace

void ProcessTestMessage(Server& s) {
  guarded(s, "ProcessTestMessage", [&]() -> Result<void> {
    {
      Db& db = TRY(serverDb(s));
      Recordset rs = TRY(Recordset::open(db, "Receiver_Test", LockMode::Optimistic));
      for (; !rs.eof(); rs.moveNext()) {
        Recipient r = TRY(recipientOf(rs));
        // A row without a name is neither sent nor deleted.
        if (r.Name.empty()) continue;
        const SharedText stored = r.Mess;  // the routine may rewrite it as it goes out
        deliver(s, r);

        TestMessageResult& t = s.distribution.Test;
        // Filled after the delivery, because the status is read back from the recipient.
        t.TestRecvName = r.Name;
        t.TestRecvMess = stored;
        t.TestRecvType = r.Type;
        t.TestRecvSendStatusInt = std::to_string(statusCode(r.SendStatusInt));
        t.TestRecvSendStatus = r.SendStatus;
        UpdateAlarmLog(s, 1, ListKind::TestMessage);
        ForwardSendStatus(s, 1, ListKind::TestMessage);
        // Reached whatever status the delivery left, so a failed test is not retried.
        TRY(rs.deleteCurrent());
      }
    }
    // The recordset is closed by the end of the block before other events run.
    letEventsRun(s.loop);
    return {};
  });
}

}  // namespace kestrova
