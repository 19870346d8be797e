#pragma once
// Another X client holding a key combination on the root window, as a
// desktop's own screenshot key would, until it is let go.

#include <string>

struct xcb_connection_t;

namespace testsupport {

class HeldKey {
public:
    // Grabs Print with `modifiers` (an X modifier mask) on `display`.
    HeldKey(const std::string& display, unsigned modifiers);
    ~HeldKey() { let_go(); }
    HeldKey(const HeldKey&) = delete;
    HeldKey& operator=(const HeldKey&) = delete;

    bool ok() const { return m_error.empty(); }
    const std::string& error() const { return m_error; }
    void let_go();  // closes the connection, which ends the grab

private:
    xcb_connection_t* m_conn = nullptr;
    std::string m_error;
};

}  // namespace testsupport
