#pragma once
// A fresh home folder for one test: HOME and XDG_CONFIG_HOME point into a new
// temporary folder, removed again at the end.

#include <filesystem>
#include <optional>
#include <string>

struct TempHome {
    std::filesystem::path root;    // HOME
    std::filesystem::path config;  // XDG_CONFIG_HOME = HOME/.config
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;
};

// One environment variable set (or, with nullptr, unset) for a scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

void write_bytes(const std::filesystem::path& p, const std::string& bytes);  // parents created
std::string read_bytes(const std::filesystem::path& p);                      // "" when unreadable
