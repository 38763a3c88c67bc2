#include <gtest/gtest.h>

#include "bound_settings.h"
#include "config_info.h"

namespace {

// With no resources bound the language list names images that are not
// there: it is not read.
TEST(BoundSettings, NoBoundResourcesMeansNoLanguages) {
  CKvConfigInfo config;
  CKvBoundSettings settings(&config);
  settings.LoadResourceSettings();
  EXPECT_EQ(settings.GetBoundResources(), 0u);
  EXPECT_EQ(settings.GetLanguageCount(), 0u);
  EXPECT_EQ(settings.GetLanguage(0), 0);
}

}  // namespace
