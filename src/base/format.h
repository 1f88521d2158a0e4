// Text formatting with the verbs the program's messages use:
//   %v  a value in its ordinary form (an error's message)
//   %s  a text            %d  a decimal integer
//   %q  a text in double quotes with escapes
//   %w  an error's message; Errorf keeps that error as the cause
//   %%  a percent sign
// g++ 12 has no <format>, and printf-style varargs cannot take std::string.
#pragma once

#include <chrono>
#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/duration.h"
#include "base/error.h"

namespace ovrin {

namespace fmtdetail {

std::string quote(std::string_view s);

inline std::string text(const std::string& s) { return s; }
inline std::string text(std::string_view s) { return std::string(s); }
inline std::string text(const char* s) { return s ? s : "<nil>"; }
inline std::string text(char c) { return std::string(1, c); }
inline std::string text(bool b) { return b ? "true" : "false"; }
inline std::string text(const Error& e) { return e.message(); }
template <class Rep, class Period>
std::string text(std::chrono::duration<Rep, Period> d) {
    return FormatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(d));
}
template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
std::string text(T v) {
    return std::to_string(v);
}
template <std::floating_point T>
std::string text(T v) {
    std::string s = std::to_string(v);
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

struct Arg {
    std::string value;
    const Error* error = nullptr;
};

template <class T>
Arg makeArg(const T& v) {
    if constexpr (std::is_same_v<std::decay_t<T>, Error>) {
        return Arg{v.message(), &v};
    } else {
        return Arg{text(v), nullptr};
    }
}

// Formats `fmt` with `args`; returns the first error passed to %w in *wrapped.
std::string format(std::string_view fmt, const Arg* args, size_t count, const Error** wrapped);

}  // namespace fmtdetail

template <class... Args>
std::string Format(std::string_view fmt, const Args&... args) {
    const fmtdetail::Arg list[] = {fmtdetail::makeArg(args)..., fmtdetail::Arg{}};
    return fmtdetail::format(fmt, list, sizeof...(Args), nullptr);
}

// Like Format, but returns an Error; an error given to %w becomes its cause.
template <class... Args>
Error Errorf(std::string_view fmt, const Args&... args) {
    const fmtdetail::Arg list[] = {fmtdetail::makeArg(args)..., fmtdetail::Arg{}};
    const Error* wrapped = nullptr;
    std::string msg = fmtdetail::format(fmt, list, sizeof...(Args), &wrapped);
    if (wrapped) return Error::Wrap(std::move(msg), *wrapped);
    return Error::New(std::move(msg));
}

}  // namespace ovrin
