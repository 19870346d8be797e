#pragma once
// A private session bus (dbus-daemon) and the fake portal on it (screenshot
// and file chooser). The fake portal stands in for the desktop's: the real
// one needs a compositor and a desktop back-end, which cannot run here.

#include <filesystem>
#include <string>
#include <vector>

#include "support/x_session.h"

namespace portaltest {

class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    bool ok() const { return !m_address.empty(); }
    const std::string& address() const { return m_address; }
    const std::filesystem::path& dir() const { return m_dir; }

private:
    std::filesystem::path m_dir;
    std::string m_address;
    std::unique_ptr<testsupport::Process> m_daemon;
};

class FakePortal {
public:
    // Starts the fake portal with `args` (its answers, options) and waits
    // until it owns the portal's name.
    FakePortal(const PrivateBus& bus, std::vector<std::string> args);
    ~FakePortal();
    bool ok() const { return m_ready; }
    // The calls and closes it recorded, one line each.
    std::vector<std::string> record() const;
    bool running() { return m_process && m_process->running(); }
    // Ends it at once, as a portal that crashes.
    void kill() {
        if (m_process) m_process->kill(0.0);
    }

private:
    std::filesystem::path m_record;
    std::unique_ptr<testsupport::Process> m_process;
    bool m_ready = false;
};

// Match rules the bus holds for connection `unique_name` (-1 when unknown).
int match_rules(const PrivateBus& bus, const std::string& unique_name);

}  // namespace portaltest
