#include "console/shell/pictures.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <array>

namespace kestrova {
namespace {

// Short marks of the folder icons, by icon number (18 is not used).
constexpr std::array<const char*, 23> kLargeMarks = {
    "Ph", "Pg", "@", "Po", "Gr", "Du", "Tr", "Co", "Sy", "Ci", "Op", "Ms",
    "Mo", "Ag", "Ge", "Ev", "Al", "Ac", "",  "Sm", "Sms", "W", "Nc",
};

QPixmap badge(int size, const QColor& fill, const QString& mark) {
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(fill.darker(140));
  p.setBrush(fill);
  p.drawRoundedRect(QRectF(1, 1, size - 2, size - 2), size / 5.0, size / 5.0);
  if (!mark.isEmpty()) {
    QFont f = QApplication::font();
    f.setBold(true);
    f.setPixelSize(mark.size() > 2 ? size / 3 : size * 2 / 5);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(pm.rect(), Qt::AlignCenter, mark);
  }
  return pm;
}

QIcon standard(QStyle::StandardPixmap which) { return QApplication::style()->standardIcon(which); }

}  // namespace

QIcon largeImage(int index) {
  if (index < 0 || index >= static_cast<int>(kLargeMarks.size())) return {};
  const QColor fill = QColor::fromHsv((index * 47) % 360, 150, 170);
  return QIcon(badge(32, fill, QString::fromLatin1(kLargeMarks[static_cast<std::size_t>(index)])));
}

QIcon smallImage(int index) {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  switch (index) {
    case 2:  // a running server: green light
      p.setPen(QColor(0, 100, 0));
      p.setBrush(QColor(40, 180, 40));
      p.drawEllipse(QRectF(3, 3, 10, 10));
      break;
    case 6: {  // a filter: funnel
      QPainterPath funnel;
      funnel.moveTo(2, 3);
      funnel.lineTo(14, 3);
      funnel.lineTo(9, 9);
      funnel.lineTo(9, 14);
      funnel.lineTo(7, 13);
      funnel.lineTo(7, 9);
      funnel.closeSubpath();
      p.setPen(QColor(120, 70, 0));
      p.setBrush(QColor(230, 150, 30));
      p.drawPath(funnel);
      break;
    }
    default:
      p.setPen(Qt::darkGray);
      p.setBrush(Qt::lightGray);
      p.drawEllipse(QRectF(4, 4, 8, 8));
      break;
  }
  return QIcon(pm);
}

QIcon toolPicture(ToolPicture picture) {
  switch (picture) {
    case ToolPicture::Start: return standard(QStyle::SP_MediaPlay);
    case ToolPicture::Pause: return standard(QStyle::SP_MediaPause);
    case ToolPicture::Service: return standard(QStyle::SP_ComputerIcon);
    case ToolPicture::Undo: return standard(QStyle::SP_ArrowBack);
    case ToolPicture::Update: return standard(QStyle::SP_DialogSaveButton);
    case ToolPicture::Help: return standard(QStyle::SP_MessageBoxQuestion);
  }
  return {};
}

QPixmap linkPicture(LinkPicture picture) {
  switch (picture) {
    case LinkPicture::Send: return standard(QStyle::SP_ArrowRight).pixmap(16, 16);
    case LinkPicture::ReSend: return standard(QStyle::SP_BrowserReload).pixmap(16, 16);
    case LinkPicture::Recv: return standard(QStyle::SP_ArrowLeft).pixmap(16, 16);
  }
  return {};
}

QPixmap logoPicture() { return badge(48, QColor(30, 80, 150), QStringLiteral("K")); }

}  // namespace kestrova
