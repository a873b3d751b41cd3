// The receiver picker lists RecvPickNames and RecvPickTypes that the support-group pane and the duty
// list share: "None" (the empty slot), then every receiver of the six receiver tables, table by table
// in stored order, unsorted. A picker's position is the index into both lists. Also the picture each
// entry shows and the entry a group's slot names.
#pragma once

#include <QString>
#include <QStringView>

#include "platform/result.h"

namespace kestrova {

class Console;
class Db;
struct GroupEditState;

// The pictures of imgList16, by number.
enum class PickImage { EmptySlot = 0, Phone = 1, Pager = 2, Mail = 3, Popup = 4 };
inline constexpr int kPickImageCount = 5;

// The picture of a type word: phone for "PhoneDA" and "PhoneMO", pager for "PagerAlfa" and "PagerNum",
// mail, popup; the empty-slot picture for "None" and any other word.
PickImage recvPickImage(QStringView typeWord);

// Reads the six receiver tables over `db` into the lists. They are replaced only when every table was
// read, so a picker filled from them always matches them.
Result<void> RebuildRecvPickLists(Db& db, GroupEditState& lists);

// The first entry whose name and type word both equal the slot's exactly; -1 when none does (a slot
// with an empty name is not looked for).
int findRecvPick(const GroupEditState& lists, const QString& name, const QString& type);

}  // namespace kestrova
