/*
 * Errors share immutable Data holding a message and an optional wrapped cause; is() walks the
 * cause chain comparing Data pointers, so identity, never message text, decides a match.
 */
#include "base/error.h"

namespace ovrin {

Error Error::New(std::string message) {
    auto d = std::make_shared<Data>();
    d->message = std::move(message);
    return Error(std::move(d));
}

Error Error::Wrap(std::string message, Error cause) {
    auto d = std::make_shared<Data>();
    d->message = std::move(message);
    d->cause = std::make_shared<const Error>(std::move(cause));
    return Error(std::move(d));
}

bool Error::is(const Error& target) const {
    for (const Error* e = this; e; e = e->cause()) {
        if (e->d_ == target.d_) return true;
    }
    return false;
}

}  // namespace ovrin
