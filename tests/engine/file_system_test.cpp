// The layers an overlay's mount options name, as /proc/self/mountinfo writes them.
#include "engine/file_system.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bomscan {
namespace {

using Layers = std::vector<std::string>;

TEST(OverlayLayersTest, NamesEveryLayerWithItsEscapesUndone) {
  struct Case {
    const char* options;
    Layers layers;
  };
  const Case cases[] = {
      {"rw,lowerdir=/l1:/l2,upperdir=/u,workdir=/w,uuid=on", {"/l1", "/l2", "/u"}},
      // A blank and a comma in a name, and a colon escaped within a lower list.
      {"rw,lowerdir=/a\\134:b:/c\\054d,upperdir=/u\\040p,workdir=/w", {"/a:b", "/c,d", "/u p"}},
      // Layers given one by one, data-only ones among them, whose colons are plain.
      {"ro,lowerdir+=/l1,lowerdir+=/l:3,datadir+=/d", {"/l1", "/l:3", "/d"}},
      // Data-only layers after a double colon.
      {"ro,lowerdir=/l1::/d1", {"/l1", "/d1"}},
      {"ro,redirect_dir=on,xino=off", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    EXPECT_EQ(OverlayLayers(c.options), c.layers);
  }
}

TEST(OpensInTest, ALocalFolderWaitsBrieflyAndAMissingOnePastAKill) {
  EXPECT_EQ(OpensIn("/proc"), OpenWait::kBrief);
  EXPECT_EQ(OpensIn("/a folder that is not there"), OpenWait::kPastAKill);
}

}  // namespace
}  // namespace bomscan
