/*
 * Checks how settings bound into the program as resources are read, and what takes their place
 * when one is missing or too short. The recovery mode reads 0 until LoadResourceSettings has run;
 * after that it can fall back on the configuration.
 */
#include "bound_settings.h"

#include <gtest/gtest.h>

#include "config_info.h"

namespace {

TEST(BoundSettings, ReadsWhatIsBoundAndNoLanguageBeyondTheList) {
  CKvConfigInfo config;
  config.SetRecoveryModeOption(4);
  CKvBoundSettings settings(&config);
  EXPECT_EQ(settings.GetUseLocalFiles(), 1);
  EXPECT_EQ(settings.GetRecoveryMode(), 0);
  settings.LoadResourceSettings();

  EXPECT_EQ(settings.GetUseLocalFiles(), 1);
  EXPECT_TRUE(settings.IsLocalFilesBound());
  EXPECT_EQ(settings.GetBoundResources(), 2u);
  // 152 claims three ids; 150 holds two.
  ASSERT_EQ(settings.GetLanguageCount(), 2u);
  EXPECT_EQ(settings.GetLanguage(0), 0x0409);
  EXPECT_EQ(settings.GetLanguage(1), 0x0407);
  // One past the last id held: the answer is 0.
  EXPECT_EQ(settings.GetLanguage(2), 0);
  // 170 is bound but too short to read: the configuration's option.
  EXPECT_EQ(settings.GetRecoveryMode(), 4);
}

TEST(BoundSettings, AnUnboundSettingIsReportedAsSuch) {
  // Both outputs start with values that the call must overwrite.
  DWORD value = 99;
  BOOL readable = TRUE;
  EXPECT_FALSE(CKvBoundSettings::ReadSetting(156, &value, &readable));
  EXPECT_FALSE(readable);
  EXPECT_EQ(value, 0u);
  EXPECT_TRUE(CKvBoundSettings::ReadSetting(151, &value, &readable));
  EXPECT_TRUE(readable);
  EXPECT_EQ(value, 2u);
}

}  // namespace
