// The shell's painted controls: fills, the anti-aliased circle, the accent,
// plus, refresh, dialog, danger and track buttons, the MAC field, the mode
// picker and the header links, plus the hover and press tracking they share.
// All draw in pixels onto the device context of a paint callback.
#pragma once

#include <windows.h>

#include <string_view>

#include "ui/geometry.h"
#include "ui/image.h"
#include "ui/palette.h"
#include "ui/win32/widgets.h"

namespace ovrin::ui::win {

void paintSolidRect(const Canvas& c, const Rect& r, Color color);
void paintRoundedRect(const Canvas& c, const Rect& r, int ellipseW, int ellipseH, Color color);
void paintSolidCircle(const Canvas& c, double cx, double cy, int d, Color color);
// Draws an RGBA picture with its alpha into the w x h box at (x, y),
// resampled when the box is not the picture's size.
void paintImage(const Canvas& c, const Image& img, int x, int y, int w, int h);

void paintOvrinAccentButton(const Canvas& c, const Rect& r, std::string_view label, Color fill, bool disabled, bool hover,
                            bool pressed);
void paintOvrinPlusButton(const Canvas& c, const Rect& r, bool busy, bool hover, bool pressed);
void paintOvrinRefreshIcon(const Canvas& c, const Rect& r, bool hover, bool pressed);
void paintOvrinDialogButton(const Canvas& c, const Rect& r, std::string_view label, bool hover, bool pressed);
void paintOvrinDialogDangerButton(const Canvas& c, const Rect& r, std::string_view label, bool hover, bool pressed);
void paintOvrinMacField(const Canvas& c, const Rect& r, std::string_view text);
void paintOvrinTrackButton(const Canvas& c, const Rect& r, std::string_view label, bool hover, bool pressed);
void paintOvrinModePicker(const Canvas& c, const Rect& r, std::string_view mode, std::string_view ruleLabel,
                          std::string_view globalLabel, bool ruleHover, bool globalHover, bool rulePressed,
                          bool globalPressed);
void paintOvrinLinkLabel(const Canvas& c, const Rect& r, std::string_view text, bool hover, bool pressed, bool disabled);

// Pointer tracking: hover follows the pointer across every registered
// widget; pressed follows the left button. Either flag may be null.
void wireOvrinInteractive(Widget* widget, bool* hover, bool* pressed);
void ovrinAttachPressFeedback(PaintedWidget* widget, bool* pressed);
void ovrinSyncAllLinkHovers();
// How many widgets the hover tracking holds (a destroyed one leaves it).
size_t ovrinHoverTargetCount();
bool ovrinPointerOverWidget(const Widget* widget);
int ovrinClientCursorX(const Widget* widget);

}  // namespace ovrin::ui::win
