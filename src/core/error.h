// Errors as values. An Error carries the text the page shows and, apart from it, the chain of
// messages added on the way up, innermost first, which the command layer logs. Adding context to
// the chain (add_context) never changes what the page shows; context() words the error anew for
// the page and keeps the earlier text in the chain.
// Result<T> is the return type of every fallible operation; no exception crosses a module boundary.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

namespace quorvane {

class [[nodiscard]] Error {
public:
    Error() = default;
    explicit Error(std::string message) : text_(message) { chain_.push_back(std::move(message)); }

    template <typename... Args>
    static Error format(fmt::format_string<Args...> f, Args&&... args) {
        return Error(fmt::format(f, std::forward<Args>(args)...));
    }

    // Wraps this error in an outer message naming the action that failed; the page shows it.
    Error context(std::string message) && {
        text_ = message;
        chain_.push_back(std::move(message));
        return std::move(*this);
    }
    Error context(std::string message) const& {
        Error copy = *this;
        return std::move(copy).context(std::move(message));
    }

    // Adds what was being done to the chain the log shows; the page text stays as it is.
    Error add_context(std::string message) && {
        chain_.push_back(std::move(message));
        return std::move(*this);
    }

    // The text the page shows.
    const std::string& message() const { return text_; }
    // The innermost (root cause) message.
    const std::string& root() const {
        static const std::string empty;
        return chain_.empty() ? empty : chain_.front();
    }
    // "outer: ...: inner", for diagnostics.
    std::string full() const {
        std::string out;
        for (auto it = chain_.rbegin(); it != chain_.rend(); ++it) {
            if (!out.empty()) out += ": ";
            out += *it;
        }
        return out;
    }
    // Messages from innermost to outermost.
    const std::vector<std::string>& chain() const { return chain_; }

private:
    std::string text_;
    std::vector<std::string> chain_;
};

// An OS failure: keeps the call name and errno text ("open: No such file or directory").
Error os_error(const char* call, int errnum);

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { assert(ok() && "value() on an error Result"); return std::get<0>(v_); }
    const T& value() const& { assert(ok() && "value() on an error Result"); return std::get<0>(v_); }
    T&& value() && { assert(ok() && "value() on an error Result"); return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const& { assert(!ok() && "error() on a success Result"); return std::get<1>(v_); }
    Error&& error() && { assert(!ok() && "error() on a success Result"); return std::get<1>(std::move(v_)); }

    T value_or(T fallback) const& { return ok() ? std::get<0>(v_) : std::move(fallback); }

    // Adds an outer context message to an error; passes a value through.
    Result context(std::string message) && {
        if (ok()) return std::move(*this);
        return std::move(std::get<1>(v_)).context(std::move(message));
    }
    template <typename... Args>
    Result context(fmt::format_string<Args...> f, Args&&... args) && {
        if (ok()) return std::move(*this);
        return std::move(std::get<1>(v_)).context(fmt::format(f, std::forward<Args>(args)...));
    }
    // Adds to the logged chain of an error; the page text stays.
    Result add_context(std::string message) && {
        if (ok()) return std::move(*this);
        return std::move(std::get<1>(v_)).add_context(std::move(message));
    }

private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)) {}

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    void value() const { assert(ok() && "value() on an error Result"); }
    const Error& error() const& { assert(!ok()); return *error_; }
    Error&& error() && { assert(!ok()); return std::move(*error_); }

    Result context(std::string message) && {
        if (ok()) return std::move(*this);
        return std::move(*error_).context(std::move(message));
    }
    template <typename... Args>
    Result context(fmt::format_string<Args...> f, Args&&... args) && {
        if (ok()) return std::move(*this);
        return std::move(*error_).context(fmt::format(f, std::forward<Args>(args)...));
    }
    Result add_context(std::string message) && {
        if (ok()) return std::move(*this);
        return std::move(*error_).add_context(std::move(message));
    }

private:
    std::optional<Error> error_;
};

using Status = Result<void>;

inline Status ok_status() { return {}; }

}  // namespace quorvane

// Propagation: `auto v = TRY(expr);` returns the error of expr from the enclosing function.
// `TRY_STATUS(expr);` for Result<void>. (GNU statement expressions, supported by GCC and Clang.)
#define QV_CONCAT_INNER(a, b) a##b
#define QV_CONCAT(a, b) QV_CONCAT_INNER(a, b)
#define TRY(expr)                                                      \
    ({                                                                 \
        auto&& QV_CONCAT(_qv_r, __LINE__) = (expr);                    \
        if (!QV_CONCAT(_qv_r, __LINE__).ok())                          \
            return std::move(QV_CONCAT(_qv_r, __LINE__)).error();      \
        std::move(QV_CONCAT(_qv_r, __LINE__)).value();                 \
    })
#define TRY_STATUS(expr)                                               \
    do {                                                               \
        auto&& QV_CONCAT(_qv_s, __LINE__) = (expr);                    \
        if (!QV_CONCAT(_qv_s, __LINE__).ok())                          \
            return std::move(QV_CONCAT(_qv_s, __LINE__)).error();      \
    } while (0)
