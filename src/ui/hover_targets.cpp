/*
 * Keeps one hover flag and repaint callback per widget handle. sync rewrites every flag from a
 * pointer test and repaints only the widgets whose flag changed. The flags belong to the callers,
 * so a handle must be removed before its flag goes away.
 */
#include "ui/hover_targets.h"

#include <algorithm>

namespace ovrin::ui {

bool HoverTargets::add(const void* handle, bool* hover, std::function<void()> repaint) {
    // A null handle or flag is refused just like a duplicate.
    if (!handle || !hover || contains(handle)) return false;
    targets_.push_back(Target{handle, hover, std::move(repaint)});
    return true;
}

void HoverTargets::remove(const void* handle) {
    std::erase_if(targets_, [handle](const Target& t) { return t.handle == handle; });
}

bool HoverTargets::contains(const void* handle) const {
    return std::any_of(targets_.begin(), targets_.end(), [handle](const Target& t) { return t.handle == handle; });
}

void HoverTargets::sync(const std::function<bool(const void*)>& pointerInside) {
    // A repaint may not change the list, but copy the changed ones first anyway.
    std::vector<std::function<void()>> repaints;
    for (Target& t : targets_) {
        bool inside = pointerInside(t.handle);
        if (*t.hover != inside) {
            *t.hover = inside;
            if (t.repaint) repaints.push_back(t.repaint);
        }
    }
    for (auto& r : repaints) r();
}

}  // namespace ovrin::ui
