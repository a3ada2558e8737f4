// Port announcement for discovery: the link and its directories, the refusals that keep the
// announcement directory trustworthy, and withdrawal of only our own link.
#include "sim/announcement.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "sim/virtual_bridge.hpp"

namespace vantle::sim {
namespace {

namespace fs = std::filesystem;

class AnnouncementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vantle-announce-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    base_ = root_ + "/vantle";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  static unsigned mode_of(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }

  std::string root_;
  std::string base_;
};

TEST_F(AnnouncementTest, BridgeAnnouncesItsSlaveAndWithdrawsOnStop) {
  BridgeOptions options;
  options.announce = true;
  options.announce_base = base_;
  options.announce_name = "quibbit-sim-test";
  VirtualBridge bridge(options);
  ASSERT_EQ(bridge.start(), 1);
  const std::string link = base_ + "/ports/quibbit-sim-test";
  EXPECT_EQ(bridge.announced_link(), link);
  EXPECT_EQ(mode_of(base_), 0700u);
  EXPECT_TRUE(fs::is_directory(base_ + "/ports"));
  ASSERT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link).string(), bridge.port_name());
  EXPECT_TRUE(fs::is_character_file(link));
  bridge.stop();
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_EQ(bridge.announced_link(), "");
  EXPECT_TRUE(fs::is_directory(base_ + "/ports"));  // directories stay for others
}

TEST_F(AnnouncementTest, DefaultNamesAreUniquePerBridge) {
  BridgeOptions options;
  options.announce = true;
  options.announce_base = base_;
  VirtualBridge a(options);
  VirtualBridge b(options);
  ASSERT_EQ(a.start(), 1);
  ASSERT_EQ(b.start(), 1);
  const std::string prefix = base_ + "/ports/quibbit-sim-" + std::to_string(::getpid()) + "-";
  EXPECT_EQ(a.announced_link().rfind(prefix, 0), 0u) << a.announced_link();
  EXPECT_EQ(b.announced_link().rfind(prefix, 0), 0u) << b.announced_link();
  EXPECT_NE(a.announced_link(), b.announced_link());
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(base_ + "/ports")) ++entries;
  EXPECT_EQ(entries, 2u);
}

TEST_F(AnnouncementTest, NotAnnouncedUnlessAsked) {
  VirtualBridge bridge;
  ASSERT_EQ(bridge.start(), 1);
  EXPECT_EQ(bridge.announced_link(), "");
}

TEST_F(AnnouncementTest, DefaultBaseIsPerUser) {
  EXPECT_EQ(Announcement::default_base_dir(), "/tmp/vantle-" + std::to_string(::getuid()));
}

TEST_F(AnnouncementTest, RefusesAnUntrustworthyBase) {
  struct Case {
    const char* name;
    void (*prepare)(const std::string& root, const std::string& base);
  };
  const Case cases[] = {
      {"symlink to a private directory",
       [](const std::string& root, const std::string& base) {
         fs::create_directory(root + "/real");
         fs::permissions(root + "/real", fs::perms::owner_all, fs::perm_options::replace);
         fs::create_directory_symlink(root + "/real", base);
       }},
      {"group-writable",
       [](const std::string&, const std::string& base) {
         fs::create_directory(base);
         ::chmod(base.c_str(), 0770);
       }},
      {"other-writable",
       [](const std::string&, const std::string& base) {
         fs::create_directory(base);
         ::chmod(base.c_str(), 0703);
       }},
      {"a plain file",
       [](const std::string&, const std::string& base) { std::ofstream(base) << "x"; }},
      {"ports is a symlink",
       [](const std::string& root, const std::string& base) {
         fs::create_directory(base);
         ::chmod(base.c_str(), 0700);
         fs::create_directory(root + "/elsewhere");
         fs::create_directory_symlink(root + "/elsewhere", base + "/ports");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(base_, ec);
    fs::remove_all(root_ + "/real", ec);
    fs::remove_all(root_ + "/elsewhere", ec);
    c.prepare(root_, base_);
    Announcement announcement;
    EXPECT_EQ(announcement.announce("port", "/dev/null", base_), 0);
    EXPECT_FALSE(announcement.announced());
    EXPECT_FALSE(fs::exists(fs::symlink_status(root_ + "/real/ports/port")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root_ + "/elsewhere/port")));
  }
}

TEST_F(AnnouncementTest, RefusesABaseOwnedBySomeoneElse) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to give the directory away";
  fs::create_directory(base_);
  ::chmod(base_.c_str(), 0700);
  ASSERT_EQ(::chown(base_.c_str(), 65534, 65534), 0);
  Announcement announcement;
  EXPECT_EQ(announcement.announce("port", "/dev/null", base_), 0);
}

TEST_F(AnnouncementTest, FailedAnnouncementFailsTheStart) {
  std::ofstream(base_) << "not a directory";
  BridgeOptions options;
  options.announce = true;
  options.announce_base = base_;
  VirtualBridge bridge(options);
  EXPECT_EQ(bridge.start(), 0);
  EXPECT_FALSE(bridge.running());
  EXPECT_EQ(bridge.port_name(), "");
}

TEST_F(AnnouncementTest, RefusesBadNames) {
  for (const std::string& name : {std::string(), std::string("."), std::string(".."),
                                  std::string("a/b"), std::string(256, 'n')}) {
    SCOPED_TRACE(name);
    Announcement announcement;
    EXPECT_EQ(announcement.announce(name, "/dev/null", base_), 0);
  }
  Announcement announcement;
  EXPECT_EQ(announcement.announce("port", "", base_), 0);
}

TEST_F(AnnouncementTest, ReplacesAnOldLinkButNotOtherEntries) {
  Announcement first;
  ASSERT_EQ(first.announce("port", "/dev/zero", base_), 1);
  const std::string link = base_ + "/ports/port";
  {
    Announcement second;  // e.g. a new run under a name a crashed run left behind
    ASSERT_EQ(second.announce("port", "/dev/null", base_), 1);
    EXPECT_EQ(fs::read_symlink(link).string(), "/dev/null");
    // The first one no longer owns the link: withdrawing it leaves the link alone.
    first.withdraw();
    EXPECT_EQ(fs::read_symlink(link).string(), "/dev/null");
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));

  std::ofstream(base_ + "/ports/file") << "x";
  Announcement third;
  EXPECT_EQ(third.announce("file", "/dev/null", base_), 0);
  EXPECT_TRUE(fs::is_regular_file(base_ + "/ports/file"));
}

TEST_F(AnnouncementTest, AnnouncingAgainMovesTheLink) {
  Announcement announcement;
  ASSERT_EQ(announcement.announce("one", "/dev/null", base_), 1);
  ASSERT_EQ(announcement.announce("two", "/dev/null", base_), 1);
  EXPECT_FALSE(fs::exists(fs::symlink_status(base_ + "/ports/one")));
  EXPECT_TRUE(fs::is_symlink(base_ + "/ports/two"));
}

}  // namespace
}  // namespace vantle::sim
