/*
 * Gives a test its own home folder and environment variables, and reads and writes whole files as
 * raw bytes. The variables belong to the whole process, so tests in parallel threads would see
 * each other's. ScopedEnv objects for the same name must end in reverse order for the first value
 * to come back.
 */
#include "settings_env.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>

namespace fs = std::filesystem;

TempHome::TempHome() {
    std::string tmpl = (fs::temp_directory_path() / "orv-home-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    root = tmpl;
    chmod(root.c_str(), 0755);
    config = root / ".config";
    fs::create_directories(config);
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
}

// Only the pointer to the name is kept, so the name must outlive the object, as a string literal
// does.
ScopedEnv::ScopedEnv(const char* name, const char* value) : m_name(name) {
    // Copied at once, since setenv may invalidate what getenv returned.
    if (const char* old = std::getenv(name)) m_old = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    if (m_old) setenv(m_name, m_old->c_str(), 1);
    else unsetenv(m_name);
}

// Each folder gets its chmod before the increment that descends into it, so a locked one can be
// listed by then.
TempHome::~TempHome() {
    std::error_code ec;
    // Read-only entries left by a test must not stop the clean-up.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        chmod(it->path().c_str(), 0755);
    fs::remove_all(root, ec);
}

void write_bytes(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
