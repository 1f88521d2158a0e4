// Runs a function when the scope ends, on every way out (the one scope guard):
//   auto [ctx, cancel] = parent.withTimeout(10s);
//   ScopeExit release{cancel};
#pragma once

#include <functional>

namespace ovrin {

struct ScopeExit {
    std::function<void()> fn;
    ~ScopeExit() {
        if (fn) fn();
    }
};

}  // namespace ovrin
