#include "console/core/layout.h"

namespace kestrova {

MainLayout initialLayout() {
  MainLayout l;
  l.line1 = {0, 0, kMainWindowWidth, 25};
  l.line2 = {0, 470, kMainWindowWidth, 25};
  l.bar = {40, 600, kMainWindowWidth - 40, 6000};
  l.linkIcons = {0, 6710, 480, 480};
  l.statusBar = {600, 6700, kMainWindowWidth - 740, 300};
  l.headerWidth = kMainWindowWidth;
  return l;
}

MainLayout Form_Resize(const FormSize& size, MainLayout l) {
  l.bar.top = 600;
  l.bar.left = 40;
  l.bar.width = size.ScaleWidth;
  if (size.Height > 2000 && size.Width > 660 && size.state != WindowState::Minimized) {
    l.bar.height = size.ScaleHeight - 1000;
    l.bar.width = size.ScaleWidth - 40;
    l.linkIcons.top = l.bar.height + 710;
    l.statusBar.top = l.bar.height + 700;
    l.statusBar.width = size.Width - 740;
  }
  l.line1.width = size.ScaleWidth;
  l.line2.width = size.ScaleWidth;
  l.headerWidth = size.ScaleWidth;
  return l;
}

}  // namespace kestrova
