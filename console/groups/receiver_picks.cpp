#include "console/groups/receiver_picks.h"

#include <QStringList>
#include <algorithm>
#include <string>

#include "console/core/binding.h"
#include "console/core/console_state.h"
#include "console/core/qtext.h"
#include "db/encodings.h"
#include "db/recordset.h"

namespace kestrova {

PickImage recvPickImage(QStringView typeWord) {
  const std::string word = toStdString(typeWord.toString());
  const ReceiverType* type = receiverType(word);
  if (type == nullptr) return PickImage::EmptySlot;
  switch (type->medium) {
    case ReceiverMedium::Phone: return PickImage::Phone;
    case ReceiverMedium::Pager: return PickImage::Pager;
    case ReceiverMedium::Mail: return PickImage::Mail;
    case ReceiverMedium::Popup: return PickImage::Popup;
  }
  return PickImage::EmptySlot;
}

Result<void> RebuildRecvPickLists(Db& db, GroupEditState& lists) {
  QStringList names{toQString(kNoReceiver)}, types{toQString(kNoReceiver)};
  for (const ReceiverType& type : kReceiverTypes) {
    auto rs = TRY(Recordset::open(db, type.table, LockMode::ReadOnly));
    for (rs.moveFirst(); !rs.eof(); rs.moveNext()) {
      names.append(valueText(TRY(rs.value("Name"))));
      types.append(toQString(type.word));
    }
  }
  lists.RecvPickNames = std::move(names);
  lists.RecvPickTypes = std::move(types);
  return {};
}

int findRecvPick(const GroupEditState& lists, const QString& name, const QString& type) {
  if (name.isEmpty()) return -1;
  const qsizetype count = std::min(lists.RecvPickNames.size(), lists.RecvPickTypes.size());
  for (qsizetype k = 0; k < count; ++k)
    if (lists.RecvPickNames[k] == name && lists.RecvPickTypes[k] == type) return static_cast<int>(k);
  return -1;
}

}  // namespace kestrova
