#include "console/groups/receiver_picks.h"

#include <string>

#include "console/core/binding.h"
#include "console/core/qtext.h"
#include "db/vocabulary.h"
#include "db/recordset.h"

namespace kestrova {
namespace {

constexpr PickImage mediumImage(ReceiverMedium medium) {
  switch (medium) {
    case ReceiverMedium::Phone: return PickImage::Phone;
    case ReceiverMedium::Pager: return PickImage::Pager;
    case ReceiverMedium::Mail: return PickImage::Mail;
    case ReceiverMedium::Popup: return PickImage::Popup;
  }
  return PickImage::EmptySlot;
}

// Every receiver type shows one of the kPickImageCount pictures the pickers draw, and not the empty
// slot's: a medium added without its picture fails the build here instead of reading past the
// pickers' pictures when a receiver of that medium is listed.
constexpr bool everyTypeHasItsPicture() {
  for (const ReceiverType& type : kReceiverTypes) {
    const int image = static_cast<int>(mediumImage(type.medium));
    if (image <= static_cast<int>(PickImage::EmptySlot) || image >= kPickImageCount) return false;
  }
  return true;
}
static_assert(everyTypeHasItsPicture(), "every receiver type's medium has its picture, below kPickImageCount");

}  // namespace

PickImage recvPickImage(QStringView typeWord) {
  const std::string word = toStdString(typeWord.toString());
  const ReceiverType* type = receiverType(word);
  return type != nullptr ? mediumImage(type->medium) : PickImage::EmptySlot;
}

Result<void> RebuildRecvPickLists(Db& db, RecvPickList& picks) {
  RecvPickList read{{toQString(kNoReceiver), toQString(kNoReceiver)}};
  for (const ReceiverType& type : kReceiverTypes) {
    auto rs = TRY(Recordset::open(db, type.table, LockMode::ReadOnly));
    for (rs.moveFirst(); !rs.eof(); rs.moveNext()) read.push_back({valueText(TRY(rs.value("Name"))), toQString(type.word)});
  }
  picks = std::move(read);
  return {};
}

const RecvPick* recvPickAt(const RecvPickList& picks, int position) {
  if (position < 0 || static_cast<std::size_t>(position) >= picks.size()) return nullptr;
  return &picks[static_cast<std::size_t>(position)];
}

int findRecvPick(const RecvPickList& picks, const QString& name, const QString& type) {
  if (name.isEmpty()) return -1;
  for (std::size_t k = 0; k < picks.size(); ++k)
    if (picks[k].name == name && picks[k].type == type) return static_cast<int>(k);
  return -1;
}

}  // namespace kestrova
