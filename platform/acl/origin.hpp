#pragma once

#include "platform/acl/access_table.hpp"
#include "platform/base/result.hpp"

#include <string_view>

namespace platform::acl {

// Compiles a remote-origin pattern such as "http://127.0.0.1:*/*" into the data of a `Remote`
// grant origin. Before compiling, a query or fragment that the text leaves out or leaves empty,
// and a path that it leaves out, leaves empty or gives as "/", become "*": an origin names where
// pages come from, not which of their pages or states are meant.
[[nodiscard]] Result<RemoteOrigin> compile_remote_origin(std::string_view pattern_text);

} // namespace platform::acl
