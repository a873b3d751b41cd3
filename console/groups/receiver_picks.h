// The receiver picker list of the support-group pane and of the duty list, each pane's own: "None" (the
// empty slot), then every receiver of the six receiver tables, table by table in stored order,
// unsorted. A picker's position is the index into the list. Also the picture each entry shows and the
// entry a group's slot names.
#pragma once

#include <QString>
#include <QStringView>
#include <vector>

#include "platform/result.h"

namespace kestrova {

class Db;

// One entry of a picker: a receiver's name and type word ("None" and "None" for the empty slot).
struct RecvPick {
  QString name, type;
};
using RecvPickList = std::vector<RecvPick>;

// The pictures of imgList16, by number: the empty slot, then one for each ReceiverMedium (checked when
// compiled: a medium without its picture here and in imgList16 fails the build).
enum class PickImage { EmptySlot = 0, Phone = 1, Pager = 2, Mail = 3, Popup = 4 };
inline constexpr int kPickImageCount = 5;

// The picture of a type word: phone for "PhoneDA" and "PhoneMO", pager for "PagerAlfa" and "PagerNum",
// mail, popup; the empty-slot picture for "None" and any other word.
PickImage recvPickImage(QStringView typeWord);

// Reads the six receiver tables over `db` into the list. It is replaced only when every table was
// read, so a picker filled from it always matches it.
Result<void> RebuildRecvPickLists(Db& db, RecvPickList& picks);

// The entry at a picker's position; nullptr for a position outside the list (-1 for none).
const RecvPick* recvPickAt(const RecvPickList& picks, int position);

// The first entry whose name and type word both equal the slot's exactly; -1 when none does (a slot
// with an empty name is not looked for).
int findRecvPick(const RecvPickList& picks, const QString& name, const QString& type);

}  // namespace kestrova
