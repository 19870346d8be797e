/*
 * Starts a private session bus and fake portals on it as child processes, for tests that need real
 * D-Bus traffic. Both constructors wait until the child has written a line to its output file: the
 * bus its address, the portal the word READY. A wait that runs out shows only in ok(), so callers
 * check that first. A portal's files lie in the bus's directory, so the bus must outlive its
 * portals.
 */
#include "platform/portal_env.h"

#include <fstream>
#include <sstream>
#include <unistd.h>

namespace portaltest {

namespace {

std::filesystem::path fresh_dir(const char* stem) {
    auto dir = std::filesystem::temp_directory_path() /
               (std::string(stem) + std::to_string(getpid()) + "-" + std::to_string(std::rand()));
    std::filesystem::create_directories(dir);
    return dir;
}

// Gives "" while the file is missing or empty, so a poll can start before the child has written
// anything.
std::string first_line(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::string line;
    std::getline(in, line);
    return in ? line : "";
}

}  // namespace

PrivateBus::PrivateBus() : m_dir(fresh_dir("orvanta-bus-")) {
    auto env = testsupport::current_env();
    m_daemon = testsupport::start_process(testsupport::private_bus_command(m_dir / "bus"), env, m_dir / "address",
                                          m_dir / "daemon.err");
    testsupport::wait_until([&] { return !first_line(m_dir / "address").empty(); }, 10.0);
    m_address = first_line(m_dir / "address");
}

PrivateBus::~PrivateBus() {
    // The daemon ends before its directory is removed, and the error_code form keeps remove_all
    // from throwing out of a destructor.
    if (m_daemon) m_daemon->kill(1.0);
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
}

FakePortal::FakePortal(const PrivateBus& bus, std::vector<std::string> args) {
    // The number gives each portal its own files, so a new one is not taken as ready because of an
    // earlier one's READY line.
    static int serial = 0;
    const auto stem = bus.dir() / ("portal" + std::to_string(++serial));
    m_record = stem.string() + ".record";
    auto env = testsupport::current_env();
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
    std::vector<std::string> argv{ORVANTA_FAKE_PORTAL, "--record", m_record.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto out = stem.string() + ".out";
    m_process = testsupport::start_process(argv, env, out, stem.string() + ".err");
    m_ready = testsupport::wait_until([&] { return first_line(out) == "READY"; }, 10.0);
}

FakePortal::~FakePortal() {
    if (m_process && m_process->running()) m_process->kill(1.0);
}

std::vector<std::string> FakePortal::record() const {
    std::ifstream in(m_record);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

int match_rules(const PrivateBus& bus, const std::string& unique_name) {
    auto env = testsupport::current_env();
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
    auto r = testsupport::run_command({"gdbus", "call", "--session", "-d", "org.freedesktop.DBus", "-o",
                                       "/org/freedesktop/DBus", "-m",
                                       "org.freedesktop.DBus.Debug.Stats.GetConnectionStats", unique_name},
                                      env, 5.0);
    const auto at = r.out.find("'MatchRules': <uint32 ");
    if (r.status != 0 || at == std::string::npos) return -1;
    // The searched text is 22 characters long, so "'MatchRules': <uint32 3>" gives 3: atoi starts
    // at the digit and stops at '>'.
    return std::atoi(r.out.c_str() + at + 22);
}

}  // namespace portaltest
