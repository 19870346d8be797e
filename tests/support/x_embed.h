#pragma once
// Embedded icon windows as another X client sees them, and a window
// destroyed from outside, as a tray that ends destroys what it holds.

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct EmbeddingClient {
    std::uint32_t window = 0;
    bool in_a_window = false;  // a child of another window, not of the root
};

// Every window on `display` (":N") that carries an embedding client's mark.
std::vector<EmbeddingClient> embedding_clients(const std::string& display);
// Destroys `window` from a connection of our own; false when it cannot.
bool destroy_window(const std::string& display, std::uint32_t window);

}  // namespace testsupport
