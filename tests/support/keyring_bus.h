#pragma once
// A private session bus for keyring tests, with either a real
// gnome-keyring-daemon (unlocked, in a throw-away home) or the misbehaving
// fake Secret Service. The test process's environment points at it, so the
// case must run in a process of its own (testsupport::run_case_in_child).

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/x_session.h"

namespace testsupport {

class KeyringBus {
public:
    KeyringBus();  // the bus and a throw-away home; fails the test on error
    ~KeyringBus();
    // Starts the real daemon, unlocked with `password`.
    bool start_keyring(const std::string& password = "pw");
    // Locks the daemon's login collection: the next read asks for the password.
    bool lock();
    // The unlock prompter, started by the bus, shows its window on `x`.
    bool prompts_on(const XSession& x);
    // Ends the real daemon and the bus, and starts both again at the same
    // address, the daemon unlocked with `password` over the same keyrings.
    bool restart(const std::string& password = "pw");
    // Starts the fake service in `mode` with "service:username:secret" items.
    bool start_fake(const std::string& mode, const std::vector<std::string>& items = {});

    // secret-tool against this bus.
    bool store(const std::string& service, const std::string& user, const std::string& secret);
    std::optional<std::string> lookup(const std::string& service, const std::string& user);
    Env env() const { return m_env; }
    const std::string& address() const { return m_address; }
    const std::filesystem::path& dir() const { return m_dir; }

private:
    bool start_bus();

    std::filesystem::path m_dir;
    Env m_env;
    std::string m_address;
    std::unique_ptr<Process> m_bus, m_fake;
};

}  // namespace testsupport
