/*
 * Tests of installing an update archive. entry_path and check_link_target are tested on their own
 * first. The Install fixture then builds an installed folder in a temporary directory, writes a
 * gzip tar from TarEntry lists and runs install_archive on it. A success is judged by the new
 * contents, the kept symlink and exec bit, and nothing but the application folder and archive
 * being left beside it. Failures compare a snapshot of the whole temporary directory taken before
 * with one taken after, so any partial write, leftover folder or changed file shows up as a
 * difference.
 */
#include "platform/updater/install.hpp"

#include "platform/updater/archive.hpp"
#include "tests/unit/updater/test_support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using platform::updater::check_link_target;
using platform::updater::entry_path;
using platform::updater::install_archive;
using platform::updater::InstallLayout;
using updater_test::TarEntry;

TEST(ArchiveEntries, NamesBecomeRelativePathsOrAreRefused) {
    // Accepted names lose a leading "./", doubled slashes and "." parts, and "./" alone names the
    // root itself, giving an empty path.
    EXPECT_EQ(*entry_path("./server/tavrin-server"), fs::path("server/tavrin-server"));
    EXPECT_EQ(*entry_path("a//b/./c"), fs::path("a/b/c"));
    EXPECT_EQ(*entry_path("./"), fs::path());
    // Refused: an empty name, an absolute path, names with ".." steps (even "a/..", which stays
    // inside), and a name with a NUL byte in it, built with an explicit length of 3 because a
    // literal would end at the NUL.
    for (std::string_view bad :
         {std::string_view(""), std::string_view("/etc/passwd"), std::string_view("../x"),
          std::string_view("a/../../x"), std::string_view("a/.."), std::string_view("a\0b", 3)}) {
        SCOPED_TRACE(std::string(bad));
        EXPECT_FALSE(entry_path(bad));
    }
}

// The target is resolved from the link's own folder: "a/b/link" with "../../tavrin" lands at the
// root and passes, while "a/link" with "../../outside" ends one level above the root and fails. A
// detour through a folder and back passes when the end point stays inside, and absolute or empty
// targets are refused.
TEST(ArchiveEntries, LinksMustStayInsideTheFolder) {
    EXPECT_TRUE(check_link_target("current", "server/tavrin-server"));
    EXPECT_TRUE(check_link_target("a/b/link", "../../tavrin"));
    EXPECT_TRUE(check_link_target("a/link", "../a/../tavrin"));
    EXPECT_FALSE(check_link_target("link", "../outside"));
    EXPECT_FALSE(check_link_target("a/link", "../../outside"));
    EXPECT_FALSE(check_link_target("a/link", "x/../../../outside"));
    EXPECT_FALSE(check_link_target("link", "/etc/passwd"));
    EXPECT_FALSE(check_link_target("link", ""));
}

// Each test gets a fresh temporary folder holding "app", a previous install marked 0.2.0, and
// writes its archive beside it.
class Install : public ::testing::Test {
protected:
    void SetUp() override {
        m_installed = m_dir.path() / "app";
        updater_test::make_installed_app(m_installed);
        updater_test::write_file(m_installed / "VERSION", "0.2.0");
    }

    // Every call rewrites the same update.tar.gz, so a loop of cases reuses one path; snapshot()
    // skips that file so its changing contents never count as a difference.
    [[nodiscard]] platform::Result<void> install(const std::vector<TarEntry>& entries) {
        const fs::path archive = m_dir.path() / "update.tar.gz";
        updater_test::write_tar_gz(archive, entries);
        return install_archive(archive, layout());
    }

    // Both listed files must be present and executable in the new tree; the "no shell" and "shell
    // not executable" cases depend on this list.
    [[nodiscard]] InstallLayout layout() const {
        return {.install_dir = m_installed,
                .required_executables = {"tavrin", "server/tavrin-server"}};
    }

    // Everything under the test's folder, with file contents, to compare before and after.
    [[nodiscard]] std::map<std::string, std::string> snapshot() const {
        std::map<std::string, std::string> out;
        // Walks the whole temporary folder, not just "app", so a staging or backup folder left
        // beside it is caught too.
        for (const auto& entry : fs::recursive_directory_iterator(m_dir.path())) {
            const std::string name = fs::relative(entry.path(), m_dir.path()).string();
            if (name == "update.tar.gz") continue;
            // The symlink test comes first because is_regular_file follows links: a link to a file
            // is recorded as "<link>" rather than as the target's contents.
            out[name] = entry.is_regular_file() && !entry.is_symlink()
                            ? updater_test::read_file(entry.path())
                            : std::string("<") + (entry.is_symlink() ? "link" : "dir") + ">";
        }
        return out;
    }

    updater_test::TempDir m_dir;
    fs::path m_installed;
};

// application_entries("0.3.0") gives VERSION "0.3.0", a server file holding "server" and a link
// "current" to it, so each check below matches one entry of that archive.
TEST_F(Install, SwapsInTheNewTreeAndRemovesTheOld) {
    const auto installed = install(updater_test::application_entries("0.3.0"));
    ASSERT_TRUE(installed) << installed.error().message;
    EXPECT_EQ(updater_test::read_file(m_installed / "VERSION"), "0.3.0");
    EXPECT_EQ(updater_test::read_file(m_installed / "server" / "tavrin-server"), "server");
    EXPECT_EQ(fs::read_symlink(m_installed / "current"), "server/tavrin-server");
    // The 0755 mode from the archive must survive, at least as the owner's exec bit on the new
    // shell.
    EXPECT_NE(fs::status(m_installed / "tavrin").permissions() & fs::perms::owner_exec,
              fs::perms::none);
    // Only the application folder is left beside it: no staging or previous tree.
    std::vector<std::string> beside;
    for (const auto& entry : fs::directory_iterator(m_dir.path()))
        beside.push_back(entry.path().filename().string());
    // directory_iterator order is unspecified, so the names are sorted before comparing.
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(beside, (std::vector<std::string>{"app", "update.tar.gz"}));
}

// Every case must fail with a message containing its reason and leave the snapshot equal to the
// one taken before the loop; since one "before" serves all cases, anything left behind also breaks
// each later case.
TEST_F(Install, AFailureAtAnyStepLeavesTheInstalledFolderAsItWas) {
    const auto base = updater_test::application_entries("0.3.0");
    // Appends the hostile entries after a complete valid tree, so the failure comes from the added
    // entry and not from anything missing.
    const auto with = [&base](std::vector<TarEntry> extra) {
        auto entries = base;
        entries.insert(entries.end(), extra.begin(), extra.end());
        return entries;
    };
    struct Case {
        const char* name;
        std::vector<TarEntry> entries;
        const char* reason;
    };
    // The last two cases are built without with(): one lacks the shell, one ships it with mode
    // 0644, so they test the required-executable check rather than an entry's name or type.
    const Case cases[] = {
        {"dot-dot entry", with({{.name = "../escaped", .contents = "x"}}), "climbs out"},
        {"dot-dot inside", with({{.name = "server/../../escaped", .contents = "x"}}), "climbs out"},
        {"absolute path", with({{.name = "/tmp/tavrin-absolute", .contents = "x"}}),
         "absolute path"},
        {"link out", with({{.name = "out", .kind = "symlink", .link_target = "../../etc"}}),
         "outside the application folder"},
        {"absolute link", with({{.name = "out", .kind = "symlink", .link_target = "/etc"}}),
         "absolute path"},
        {"write below a link",
         with({{.name = "l", .kind = "symlink", .link_target = "."},
               {.name = "l/x", .contents = "x"}}),
         "below the link"},
        {"hard link", with({{.name = "h", .kind = "hardlink", .link_target = "/etc/passwd"}}),
         "hard link"},
        {"fifo", with({{.name = "pipe", .kind = "fifo"}}), "device, pipe or socket"},
        {"device", with({{.name = "null", .kind = "chardev"}}), "device, pipe or socket"},
        {"duplicate", with({{.name = "VERSION", .contents = "again"}}), "twice"},
        {"no shell",
         {{.name = "server/tavrin-server", .contents = "s", .mode = 0755}},
         "does not contain \"tavrin\""},
        {"shell not executable",
         {{.name = "tavrin", .contents = "s", .mode = 0644},
          {.name = "server/tavrin-server", .contents = "s", .mode = 0755}},
         "not executable"},
    };
    const auto before = snapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto installed = install(c.entries);
        ASSERT_FALSE(installed);
        EXPECT_NE(installed.error().message.find(c.reason), std::string::npos)
            << installed.error().message;
        EXPECT_EQ(snapshot(), before);
    }
    // The absolute case names a real place under /tmp, outside the snapshot's reach, so its
    // absence is checked directly.
    EXPECT_FALSE(fs::exists("/tmp/tavrin-absolute"));
}

TEST_F(Install, ADamagedOrTruncatedArchiveChangesNothing) {
    const fs::path archive = m_dir.path() / "update.tar.gz";
    updater_test::write_tar_gz(archive, updater_test::application_entries("0.3.0"));
    const std::string whole = updater_test::read_file(archive);
    const auto before = snapshot();
    // Half the stream, e.g. the first 300 bytes of a 600-byte archive, and plain text both fail;
    // the archive is overwritten in place each time and snapshot() ignores it.
    for (const std::string& bytes : {whole.substr(0, whole.size() / 2), std::string("not gzip")}) {
        updater_test::write_file(archive, bytes);
        EXPECT_FALSE(install_archive(archive, layout()));
        EXPECT_EQ(snapshot(), before);
    }
}

} // namespace
