// Error values: a message, an optional wrapped cause and an optional typed
// payload. Fixed error values are created once and compared by identity.
#pragma once

#include <any>
#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace ovrin {

class Error {
public:
    // A new error that is only equal to itself (and its copies).
    static Error New(std::string message);
    // An error whose message is already formatted and which wraps `cause`.
    static Error Wrap(std::string message, Error cause);
    // An error carrying a typed payload that callers can recover with as<T>().
    template <class T>
    static Error WithPayload(std::string message, T payload) {
        Error e = New(std::move(message));
        e.d_->payload = std::move(payload);
        return e;
    }

    const std::string& message() const { return d_->message; }
    // The wrapped cause, or nullptr.
    const Error* cause() const { return d_->cause.get(); }

    // True when this error or one it wraps is `target` (identity, not text).
    bool is(const Error& target) const;

    // The first payload of type T along the wrap chain, or nullptr.
    template <class T>
    const T* as() const {
        for (const Error* e = this; e; e = e->cause()) {
            if (const T* p = std::any_cast<T>(&e->d_->payload)) return p;
        }
        return nullptr;
    }

    bool sameAs(const Error& other) const { return d_ == other.d_; }

private:
    struct Data {
        std::string message;
        std::shared_ptr<const Error> cause;
        std::any payload;
    };
    explicit Error(std::shared_ptr<Data> d) : d_(std::move(d)) {}
    std::shared_ptr<Data> d_;
};

// A value or an error. [[nodiscard]]: a dropped result is a dropped error,
// so ignoring one takes a visible (void) and a reason.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
public:
    using std::expected<T, Error>::expected;
    Result() = default;
    Result(std::expected<T, Error> e) : std::expected<T, Error>(std::move(e)) {}
};
using Status = Result<void>;

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> Fail(std::string message) {
    return std::unexpected<Error>(Error::New(std::move(message)));
}

}  // namespace ovrin
