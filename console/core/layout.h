// The main window's layout rules in twips (15 to the pixel): where the navigation bar, the status bar,
// the link icons and the rules around the toolbar go when the window changes size or state.
#pragma once

#include <QRect>
#include <algorithm>

namespace kestrova {

inline constexpr int kTwipsPerPixel = 15;
constexpr int toPixels(int twips) { return (twips >= 0 ? twips + kTwipsPerPixel / 2 : twips - kTwipsPerPixel / 2) / kTwipsPerPixel; }
constexpr int toTwips(int pixels) { return pixels * kTwipsPerPixel; }

// Sizes of the main window that set its width, in twips.
inline constexpr int kMainWindowWidth = 9600;
inline constexpr int kDutyListWindowWidth = 10100;
// Height of the main window when it is made (its default size), in twips.
inline constexpr int kMainWindowHeight = 7500;

enum class WindowState { Normal, Minimized, Maximized };

struct TwipRect {
  int left{}, top{}, width{}, height{};
  bool operator==(const TwipRect&) const = default;
};

struct TwipPoint {
  int x{}, y{};
};

// The one placement helper: a place in twips as pixels (no side below 0).
inline QRect pixelRect(const TwipRect& r) {
  return QRect(toPixels(r.left), toPixels(r.top), std::max(0, toPixels(r.width)), std::max(0, toPixels(r.height)));
}

// The size of the main window: ScaleWidth and ScaleHeight inside, Width and Height outside.
struct FormSize {
  int ScaleWidth{}, ScaleHeight{}, Width{}, Height{};
  WindowState state{WindowState::Normal};
};

// What the layout places. The link icons share one spot; headerWidth is the width of every pane header
// but the "Log File - Internal" one.
struct MainLayout {
  TwipRect bar, statusBar, linkIcons, line1, line2;
  int headerWidth{};
  bool operator==(const MainLayout&) const = default;
};

// The places before the first resize.
MainLayout initialLayout();

// Form_Resize: the new places from the current ones. Below 2001 x 661 twips outside, or minimised,
// only the bar's top, left and width follow (with the rules and headers); its height, the status bar
// and the icons stay where they were.
MainLayout Form_Resize(const FormSize& size, MainLayout current);

}  // namespace kestrova
