// The hover flags of the wired painted widgets. Every pointer move re-checks
// all of them, so leaving one widget for its neighbour updates both at once.
// A widget leaves the list when its window is destroyed: its flag may live
// in a dialog that is gone, and the system may give its handle to a new
// window. Window thread only.
#pragma once

#include <functional>
#include <vector>

namespace ovrin::ui {

class HoverTargets {
public:
    // False (and nothing added) when `handle` is in the list already.
    bool add(const void* handle, bool* hover, std::function<void()> repaint);
    void remove(const void* handle);
    bool contains(const void* handle) const;
    size_t size() const { return targets_.size(); }
    // Sets each flag to whether the pointer is inside its widget and
    // repaints the widgets whose flag changed.
    void sync(const std::function<bool(const void* handle)>& pointerInside);

private:
    struct Target {
        const void* handle;
        bool* hover;
        std::function<void()> repaint;
    };
    std::vector<Target> targets_;
};

}  // namespace ovrin::ui
