#pragma once
// The single-instance protocol: a running instance listens on a loopback port
// written to "instance.port"; a second start hands its request over and ends.

#include <filesystem>
#include <string_view>

namespace instance {

class InstanceClient {
public:
    // Blocking, short: sends one request line ("show\n", "capture region\n",
    // "open /abs/path\n") to the instance named by `port_file`. True only when
    // that instance accepted it; every failure is silent and returns false.
    static bool send(const std::filesystem::path& port_file, std::string_view message);
};

}  // namespace instance
