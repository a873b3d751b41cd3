#include "console/groups/receiver_picker.h"

#include <QPainter>
#include <QSignalBlocker>
#include <array>


namespace kestrova {
namespace {

struct Picture {
  QColor fill;
  const char* mark;
};
// Empty slot, phone, pager, mail, popup.
constexpr std::array<Picture, kPickImageCount> kPictures = {{
    {QColor(200, 200, 200), ""},
    {QColor(40, 120, 200), "T"},
    {QColor(200, 120, 30), "P"},
    {QColor(60, 150, 60), "@"},
    {QColor(150, 60, 150), "!"},
}};

// A picture counted in kPickImageCount but not given here would be drawn as a blank box.
constexpr bool everyPictureDrawn() {
  for (std::size_t i = 1; i < kPictures.size(); ++i)
    if (kPictures[i].mark == nullptr || kPictures[i].mark[0] == '\0') return false;
  return true;
}
static_assert(everyPictureDrawn(), "every receiver picture of kPickImageCount has its colour and mark");

}  // namespace

QIcon imgList16(int index) {
  if (index < 0 || index >= kPickImageCount) return {};
  const Picture& picture = kPictures[static_cast<std::size_t>(index)];
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(picture.fill.darker(140));
  p.setBrush(picture.fill);
  if (index == static_cast<int>(PickImage::EmptySlot)) {
    p.drawRect(QRectF(3.5, 7.5, 9, 1));  // a dash
  } else {
    p.drawRoundedRect(QRectF(1, 1, 14, 14), 3, 3);
    QFont f = p.font();
    f.setBold(true);
    f.setPixelSize(11);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(pm.rect(), Qt::AlignCenter, QString::fromLatin1(picture.mark));
  }
  return QIcon(pm);
}

ReceiverPicker::ReceiverPicker(QWidget* parent) : QComboBox(parent) {
  setIconSize(QSize(16, 16));
  setMaxVisibleItems(20);
}

void ReceiverPicker::fill(const RecvPickList& picks) {
  const QSignalBlocker quiet(this);
  clear();
  std::array<QIcon, kPickImageCount> icons;
  for (int i = 0; i < kPickImageCount; ++i) icons[static_cast<std::size_t>(i)] = imgList16(i);
  for (const RecvPick& pick : picks) {
    const int image = static_cast<int>(recvPickImage(pick.type));
    addItem(icons[static_cast<std::size_t>(image)], pick.name, image);
  }
  setCurrentIndex(-1);
}

void ReceiverPicker::showPosition(int position) {
  const QSignalBlocker quiet(this);
  setCurrentIndex(position < count() ? position : -1);
}

}  // namespace kestrova
