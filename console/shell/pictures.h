// The console's pictures, drawn at run time: the large folder icons and small tab pictures of the image
// lists (by their numbers), the toolbar and link pictures and the about box's logo.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace kestrova {

// imgListLarge: folder icons 0 to 22 (32 x 32).
QIcon largeImage(int index);
// imgListSmall: pictures 0 to 6 (16 x 16) of the tabs and the toolbar.
QIcon smallImage(int index);

enum class ToolPicture { Start, Pause, Service, Undo, Update, Help };
QIcon toolPicture(ToolPicture picture);

enum class LinkPicture { Send, ReSend, Recv };
QPixmap linkPicture(LinkPicture picture);

QPixmap logoPicture();

}  // namespace kestrova
