// The notification-area icon with its tooltip, left-click action and
// context menu. It lives on the window thread and talks through a hidden
// message window of its own.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"

namespace ovrin::ui::win {

struct TrayMenuItem {
    std::string text;             // empty: a separator
    std::function<void()> action;
};

class TrayIcon {
public:
    ~TrayIcon();
    Status create(HICON icon, std::string_view tooltip);
    void setMenu(std::vector<TrayMenuItem> items) { menu_ = std::move(items); }
    std::function<void()> onLeftClick;
    void dispose();

private:
    static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    void showMenu();

    HWND hwnd_ = nullptr;
    bool added_ = false;
    std::vector<TrayMenuItem> menu_;
};

}  // namespace ovrin::ui::win
