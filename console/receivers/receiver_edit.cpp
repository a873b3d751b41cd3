#include "console/receivers/receiver_edit.h"

#include <array>

#include "console/core/console.h"
#include "console/core/qtext.h"
#include "console/receivers/receiver_rules.h"
#include "db/vocabulary.h"
#include "db/recordset.h"

namespace kestrova {
namespace {

constexpr std::int64_t kBitTrue = -1;
constexpr std::int64_t kBitFalse = 0;
constexpr std::int64_t kWorkingDayHours = 262080;  // hours 6 to 17
constexpr int kSlots = 5;
constexpr const char* kEmptySlot = "None";

Value text(const QString& s) { return Value{toStdString(s)}; }
Value text(const char* s) { return Value{std::string(s)}; }

// A stored text equal to `wanted` without regard to letter case; Null never is.
bool sameIgnoringCase(const Value& stored, const QString& wanted) {
  const auto* s = std::get_if<std::string>(&stored);
  return s != nullptr && toQString(*s).compare(wanted, Qt::CaseInsensitive) == 0;
}

// A stored text equal to `wanted` exactly; Null never is.
bool sameExactly(const Value& stored, const QString& wanted) {
  const auto* s = std::get_if<std::string>(&stored);
  return s != nullptr && toQString(*s) == wanted;
}

// ---- Each receiver type: its test request, and the columns a new receiver starts with ----

enum class TestOperator { None, OperatorBox, MailServers };

struct RequiredBox {
  std::string_view control;
  const char* missing;
};

// A column a new receiver starts with after its address: empty, a bit on or off, a text, or the
// operator copied from the receiver shown before.
struct StartColumn {
  enum class Start { Empty, On, Off, Text, CopiedOperator };
  std::string_view column;
  Start start{};
  const char* text = "";
};

// The console's part of a receiver type (its table, address column and buffering are its row of
// kReceiverTypes).
struct ReceiverEditDef {
  std::string_view typeWord;
  std::string_view address;               // the address box
  std::array<RequiredBox, 2> required;    // checked in this order; an empty control name ends the list
  TestOperator oper;
  bool pagerFields;                       // MoCalling, SendCode and DelayTime go with the request
  const char* newAddress;                 // the address a new receiver starts with
  std::array<StartColumn, 3> newColumns;  // after the address; an empty column name ends the list
};

constexpr const char* kPhoneMissing = "The Phone Number is missing.";
constexpr const char* kOperatorMissing = "The Tele Operator is missing.";
constexpr const char* kPagerMissing = "The Pager ID is missing.";

using Start = StartColumn::Start;
// One line for each row of kReceiverTypes, in its order (checked below: a type added there fails the
// build until its line is here).
constexpr std::array<ReceiverEditDef, kReceiverTypes.size()> kReceiverEdits{{
    {kRecvTypePhoneDA, "txtPhoneNumber", {{{"txtPhoneNumber", kPhoneMissing}, {"cboOperator", kOperatorMissing}}},
     TestOperator::OperatorBox, false, "", {{{"Operator", Start::Empty}}}},
    {kRecvTypePhoneMO, "txtPhoneNumber", {{{"txtPhoneNumber", kPhoneMissing}, {"cboOperator", kOperatorMissing}}},
     TestOperator::OperatorBox, false, "", {{{"Operator", Start::CopiedOperator}}}},
    {kRecvTypePagerAlfa, "txtPagerNumber", {{{"txtPagerNumber", kPagerMissing}, {"cboOperator", kOperatorMissing}}},
     TestOperator::OperatorBox, false, "", {{{"Operator", Start::Empty}}}},
    {kRecvTypePagerNum, "txtPagerNumber",
     {{{"txtPagerNumber", kPagerMissing}, {"txtSendCode", "The Send Code is missing."}}}, TestOperator::None, true, "",
     {{{"MoCalling", Start::On}, {"SendCode", Start::Text, ",,,,111#"}, {"DelayTime", Start::Text, kDefaultDelayTime}}}},
    {kRecvTypeMailSMTP, "txtMailAddress", {}, TestOperator::MailServers, false, DefaultMailAddress,
     {{{"MailServer1", Start::Empty}, {"UseMailServer2", Start::Off}, {"MailServer2", Start::Empty}}}},
    {kRecvTypePopupNetSend, "txtWinAddress", {{{"txtWinAddress", "The Computer/User ID is missing."}, {}}},
     TestOperator::None, false, DefaultWinAddress, {}},
}};

constexpr bool everyTypeHasItsEdit() {
  for (std::size_t i = 0; i < kReceiverTypes.size(); ++i)
    if (kReceiverEdits[i].typeWord != kReceiverTypes[i].word || kReceiverEdits[i].address.empty()) return false;
  return true;
}
static_assert(everyTypeHasItsEdit(), "every receiver type has its line in kReceiverEdits, in the order of kReceiverTypes");

const ReceiverEditDef* editDef(std::string_view typeWord) {
  for (const ReceiverEditDef& d : kReceiverEdits)
    if (d.typeWord == typeWord) return &d;
  return nullptr;
}

// Empties the receiver's slots, one update per slot: the number of slots emptied.
Result<int> emptyReceiverSlots(Db& db, const QString& name, const QString& typeWord) {
  Recordset groups = TRY(Recordset::open(db, "SuppGrp_Perm", LockMode::Optimistic));
  static constexpr std::array<std::pair<std::string_view, std::string_view>, kSlots> kSlotColumns = {{
      {"RecvName1", "RecvType1"},
      {"RecvName2", "RecvType2"},
      {"RecvName3", "RecvType3"},
      {"RecvName4", "RecvType4"},
      {"RecvName5", "RecvType5"},
  }};
  int emptied = 0;
  for (; !groups.eof(); groups.moveNext()) {
    for (const auto& [nameColumn, typeColumn] : kSlotColumns) {
      if (!sameIgnoringCase(TRY(groups.value(nameColumn)), name)) continue;
      if (!sameIgnoringCase(TRY(groups.value(typeColumn)), typeWord)) continue;
      TRY(groups.setText(nameColumn, kEmptySlot));
      TRY(groups.setText(typeColumn, kEmptySlot));
      TRY(groups.update());
      ++emptied;
    }
  }
  return emptied;
}

}  // namespace

// ---- Add and Remove ----

std::vector<std::pair<std::string_view, Value>> newReceiverRow(std::string_view typeWord, const QString& name,
                                                               const QString& moOperator) {
  std::vector<std::pair<std::string_view, Value>> row{{"Name", text(name)}};
  auto add = [&row](std::string_view column, Value v) { row.emplace_back(column, std::move(v)); };
  const ReceiverType* type = receiverType(typeWord);
  const ReceiverEditDef* def = editDef(typeWord);
  if (type != nullptr && def != nullptr) {
    add(type->addressColumn, text(def->newAddress));
    for (const StartColumn& c : def->newColumns) {
      if (c.column.empty()) break;
      switch (c.start) {
        case Start::Empty: add(c.column, text("")); break;
        case Start::On: add(c.column, Value{kBitTrue}); break;
        case Start::Off: add(c.column, Value{kBitFalse}); break;
        case Start::Text: add(c.column, text(c.text)); break;
        case Start::CopiedOperator: add(c.column, text(moOperator)); break;
      }
    }
  }
  for (std::string_view day : {"DutyTimeMon", "DutyTimeTue", "DutyTimeWed", "DutyTimeThu", "DutyTimeFri"})
    add(day, Value{kWorkingDayHours});
  add("DutyTimeSat", Value{std::int64_t{0}});
  add("DutyTimeSun", Value{std::int64_t{0}});
  add("Enabled", Value{kBitTrue});
  if (type == nullptr || type->buffersOffDuty) add("BufferMessages", Value{kBitFalse});
  return row;
}

std::optional<Transaction> RemoveFromSuppGrp(Console& c, const QString& name, const QString& typeWord) {
  Result<Transaction> tx = Transaction::begin(c.db);
  if (tx.ok() && emptyReceiverSlots(c.db, name, typeWord).ok()) return std::move(*tx);
  ShowModuleError(c, QStringLiteral("modGeneral_RemoveFromSuppGrp"));
  return std::nullopt;  // an open transaction rolls back here
}

// ---- The test message ----

std::optional<QString> testMessageMissing(std::string_view typeWord, const ShownControls& shown) {
  const ReceiverEditDef* def = editDef(typeWord);
  if (def == nullptr) return std::nullopt;
  for (const RequiredBox& box : def->required)
    if (!box.control.empty() && shown.text(box.control).isEmpty()) return QString::fromLatin1(box.missing);
  return std::nullopt;
}

TestMessageRow testMessageRow(std::string_view typeWord, const QString& name, const ShownControls& shown) {
  TestMessageRow row;
  row.Name = name;
  row.Type = toQString(typeWord);
  const ReceiverEditDef* def = editDef(typeWord);
  if (def == nullptr) return row;
  row.Address = shown.text(def->address);
  switch (def->oper) {
    case TestOperator::None:
      break;
    case TestOperator::OperatorBox:
      row.Operator = shown.text("cboOperator");
      break;
    case TestOperator::MailServers:
      row.Operator = shown.text("cboMailServer1");
      if (shown.checked("chkUseMailServer2")) row.Operator += u';' + shown.text("cboMailServer2");
      break;
  }
  if (def->pagerFields) {
    row.PagerNumMoCall = shown.checked("chkMoCalling");
    row.PagerNumCode = shown.text("txtSendCode");
    row.PagerNumDelay = delayTimeSeconds(shown.text("txtDelayTime"));
  }
  return row;
}

Result<void> queueTestMessage(Db& db, const TestMessageRow& row) {
  Transaction tx = TRY(Transaction::begin(db));
  Recordset requests = TRY(Recordset::open(db, "Receiver_Test", LockMode::Optimistic));
  for (; !requests.eof(); requests.moveNext()) {
    if (!sameExactly(TRY(requests.value("Type")), row.Type)) continue;
    if (!sameExactly(TRY(requests.value("Name")), row.Name)) continue;
    TRY(requests.deleteCurrent());
    break;
  }
  TRY(requests.addNew());
  TRY(requests.setValue("Name", text(row.Name)));
  TRY(requests.setValue("Type", text(row.Type)));
  TRY(requests.setValue("Address", text(row.Address)));
  TRY(requests.setValue("Operator", text(row.Operator)));
  TRY(requests.setValue("Message", text(row.Message)));
  TRY(requests.setBoolean("PagerNumMoCall", row.PagerNumMoCall));
  TRY(requests.setValue("PagerNumCode", text(row.PagerNumCode)));
  TRY(requests.setInteger("PagerNumDelay", row.PagerNumDelay));
  TRY(requests.update());
  return tx.commit();
}

}  // namespace kestrova
