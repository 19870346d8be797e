#pragma once
// Errors as values. An Error carries a message key (the user's text is looked
// up through i18n when shown) and a detail for standard error, never a secret.

#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <variant>

struct Error {
    std::string key;     // message key, e.g. "capture.no_screen_access"; may be empty
    std::string detail;  // free text for logs or for {0} of the message
};

// E is the error type: Error, or a module's own (AiError).
template <typename T, typename E = Error>
class [[nodiscard]] Result {
public:
    Result(T value) : m_v(std::move(value)) {}
    Result(E error) : m_v(std::move(error)) {}

    bool ok() const { return m_v.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { assert(ok()); return std::get<0>(m_v); }
    const T& value() const& { assert(ok()); return std::get<0>(m_v); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(m_v)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const E& error() const { assert(!ok()); return std::get<1>(m_v); }

private:
    std::variant<T, E> m_v;
};

template <typename E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    Result(E error) : m_error(std::move(error)) {}

    bool ok() const { return !m_error.has_value(); }
    explicit operator bool() const { return ok(); }
    const E& error() const { assert(!ok()); return *m_error; }

private:
    std::optional<E> m_error;
};

inline Error make_error(std::string key, std::string detail = {}) {
    return Error{std::move(key), std::move(detail)};
}
