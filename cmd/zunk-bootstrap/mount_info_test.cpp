#include "mount_info.h"

#include <gtest/gtest.h>

namespace zunk {
namespace {

// Who mounted a FUSE file system, read from mountinfo lines as the kernel
// writes them: the mount ID is the first field, the super options the last
// after " - ", and only a user_id there says who.
TEST(FuseMounter, IsTheUserIdOfTheLineWithTheMountId) {
  const std::string table =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw,errors=remount-ro\n"
      "61 22 0:52 / /home/other rw,nosuid,nodev,relatime shared:33 - fuse.fuse-overlayfs "
      "fuse-overlayfs rw,user_id=1001,group_id=1001,default_permissions,allow_other\n"
      "62 22 0:53 / /mnt/usb\\040stick rw,relatime - fuseblk /dev/sdb1 "
      "rw,user_id=0,group_id=0,allow_other,blksize=4096\n"
      "63 22 0:54 / /srv/odd rw - fuse.odd odd rw,group_id=0\n"
      "64 22 0:55 / /srv/worse rw - fuse.worse worse rw,user_id=12x,group_id=0\n"
      "65 22 0:56 / /srv/spaces rw shared:40 master:2 - fuse.sshfs u@h:/a\\040b rw,user_id=1234\n"
      "661 22 0:57 / /srv/long rw - fuse.x x rw,user_id=7\n"
      "66 22 0:58 / /srv/no-separator rw fuse.x x rw,user_id=5\n";
  struct Case {
    const char* name;
    uint64_t mountId;
    std::optional<uid_t> mounter;
  } cases[] = {
      {"a user's mount", 61, 1001},
      {"root's, with a space in its mount point", 62, 0},
      {"optional fields before the separator", 65, 1234},
      {"a line without the separator", 66, std::nullopt},
      {"an ID that begins with another one", 661, 7},
      {"no user_id", 63, std::nullopt},
      {"a user_id that is not a number", 64, std::nullopt},
      {"no such mount", 99, std::nullopt},
      {"a mount that is not FUSE has no user_id", 22, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fuseMounter(table, c.mountId), c.mounter);
  }
  EXPECT_EQ(fuseMounter("", 61), std::nullopt);
  EXPECT_EQ(fuseMounter("61 22 0:52 / /x rw - fuse.x x rw,user_id=3", 61), 3u) << "no last newline";
}

}  // namespace
}  // namespace zunk
