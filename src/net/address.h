#pragma once
// The one loopback rule of the program and the reading of typed addresses it
// rests on. The AI client's key rule and the HTTP layer's proxy bypass both
// decide with it, so a host that may receive a key in clear text never goes
// through a proxy. Pure: any text, never fails.

#include <string>
#include <string_view>

namespace net {

// Host of a typed address (scheme, user information, port, path and IPv6
// brackets dropped), ASCII letters lower-cased; possibly empty. Read by hand
// rather than by a URL parser, so that forms a parser refuses (no scheme, a
// lone "[::1") still get an answer.
std::string url_host(std::string_view address);
// The host names this machine: localhost, *.localhost, 127.0.0.0/8 in strict
// dotted form, ::1 in any spelling. A bare host ("[::1]", "127.0.0.1") is an
// address too.
bool is_loopback(std::string_view address);
// The authority carries user information ("user:secret@").
bool has_user_info(std::string_view address);

}  // namespace net
