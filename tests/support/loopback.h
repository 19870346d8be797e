#pragma once
// A plain TCP client socket to 127.0.0.1 for tests of local servers.

#include <cstdint>

namespace testsupport {

// Connected socket (or -1), with a receive time-out of `recv_timeout_s` so a
// server that neither answers nor closes fails the test instead of hanging it.
int connect_loopback(std::uint16_t port, int recv_timeout_s);

}  // namespace testsupport
