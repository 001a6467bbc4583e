#pragma once

// The update endpoint and its answer: the URL template filled for this build, and the release
// description read into an update or "no update".

#include "platform/base/result.hpp"
#include "platform/base/semver.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace platform::updater {

// What a build asks releases for: operating system ("linux", "windows", "darwin") and processor
// architecture ("x86_64", "aarch64", ...).
struct UpdateTarget {
    std::string os;
    std::string arch;

    // "<os>-<arch>", the key of a release's platform entry.
    [[nodiscard]] std::string key() const { return os + "-" + arch; }
};

// The target this program was built for.
[[nodiscard]] UpdateTarget build_target();

// Fills {{target}}, {{arch}} and {{current_version}} (as written or percent-encoded) with the
// values, percent-encoded, and checks that the result is an https URL.
[[nodiscard]] Result<std::string> expand_endpoint(std::string_view url_template,
                                                  const UpdateTarget& target,
                                                  const SemVer& current_version);

// A release newer than the running version, for this target.
struct Release {
    SemVer version;
    std::string notes;
    std::string date;
    std::string url;       // https URL of the payload
    std::string signature; // the payload's minisign signature file, as text
};

// Reads the endpoint's answer: 204 → no update; 200 with a release description → the release
// when its version is newer than `current_version`, otherwise no update. Anything else is an
// error whose message names what was wrong.
[[nodiscard]] Result<std::optional<Release>> read_release(long status, std::string_view body,
                                                          const UpdateTarget& target,
                                                          const SemVer& current_version);

} // namespace platform::updater
