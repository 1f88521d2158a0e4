// The notification-area icon with its tooltip, left-click action and
// context menu. It lives on the window thread and talks through a hidden
// top-level window of its own, which also hears the taskbar's
// "TaskbarCreated" broadcast after Explorer restarts and adds the icon again.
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
    // Whether the icon is in the notification area now.
    bool present() const { return added_; }
    void dispose();
    // The message the shell broadcasts when its taskbar is (re)created.
    static UINT taskbarCreatedMessage();

private:
    static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    bool add();
    void showMenu();

    HWND hwnd_ = nullptr;
    HICON icon_ = nullptr;
    std::wstring tooltip_;
    bool added_ = false;
    std::vector<TrayMenuItem> menu_;
};

}  // namespace ovrin::ui::win
