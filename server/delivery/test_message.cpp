/*
 * Takes queued test rows one at a time: each named row is read into a DeliveryItem, sent by the
 * routine for its type, and its outcome placed in s.delivery.test. The optional log and forward
 * hooks run next, and receive only the server, so the result must be stored before they are
 * called. The row is deleted last.
 */
#include "server/delivery/test_message.h"

#include "db/database.h"
#include "db/recordset.h"
#include "server/delivery/host.h"
#include "server/delivery/mail.h"
#include "server/delivery/popup.h"
#include "server/runtime/errors.h"

namespace kestrova {
namespace {

bool isDeviceType(const std::string& type) {
  return type == "PhoneDA" || type == "PagerAlfa" || type == "PhoneMO" || type == "PagerNum";
}

// The first column that cannot be read ends the whole run through TRY, leaving that row and those
// after it queued.
Result<DeliveryItem> readRow(Recordset& rs) {
  DeliveryItem item;
  item.name = TRY(rs.text("Name"));
  item.type = TRY(rs.text("Type"));
  item.address = TRY(rs.text("Address"));
  item.oper = TRY(rs.text("Operator"));
  item.message = TRY(rs.text("Message"));
  item.pagerNumMoCall = TRY(rs.boolean("PagerNumMoCall"));
  item.pagerNumCode = TRY(rs.text("PagerNumCode"));
  item.pagerNumDelay = static_cast<std::int16_t>(TRY(rs.integer("PagerNumDelay")));
  return item;
}

}  // namespace

void deliverTestItem(Server& s, DeliveryItem& item) {
  if (item.type == "MailSMTP") {
    SendMailSMTP(s, item.oper, item.name, item.address, item.message, item.status, item.statusText);
  } else if (item.type == "PopupNetSend") {
    NetSend(s, item.name, item.address, item.message, item.status, item.statusText);
  } else if (isDeviceType(item.type) && s.delivery.services.deliverDevice) {
    s.delivery.services.deliverDevice(s, item);
  }
}

void ProcessTestMessage(Server& s) {
  guarded(s, "ProcessTestMessage", [&]() -> Result<void> {
    {
      Db db = TRY(Db::open(s.AppPath));
      Recordset rs = TRY(Recordset::open(db, "Receiver_Test", LockMode::Optimistic));
      for (; !rs.eof(); rs.moveNext()) {
        DeliveryItem item = TRY(readRow(rs));
        // A row without a name is passed over and stays in the table.
        if (item.name.empty()) continue;
        // Copied first because delivery gets the item by reference and could change its message.
        const std::string stored = item.message;
        item.status = 0;
        item.statusText.clear();
        deliverTestItem(s, item);

        TestMessageResult& t = s.delivery.test;
        t.TestRecvName = item.name;
        t.TestRecvMess = stored;
        t.TestRecvType = item.type;
        t.TestRecvSendStatusInt = std::to_string(item.status);
        t.TestRecvSendStatus = item.statusText;
        if (s.delivery.services.logTestResult) s.delivery.services.logTestResult(s);
        if (s.delivery.services.forwardTestResult) s.delivery.services.forwardTestResult(s);
        // A failure before this point keeps the row, so a later run can send it again.
        TRY(rs.deleteCurrent());
      }
    }
    // The inner block has already closed the recordset and database when events run.
    letEventsRun(s.loop);
    return {};
  });
}

}  // namespace kestrova
