/*
 * Ties the error numbers to their names in both directions: the name lookup must return the right
 * text for sampled codes and null for numbers without a name, and two constants are compared with
 * their literal values.
 */
#include <gtest/gtest.h>

#include "error_codes.h"

namespace {

TEST(ErrorCodes, NamesMatchNumbers) {
  struct Case {
    int code;
    const char* name;
  } cases[] = {
      {0, "ERR_SUCCESS"},           {-1, "ERR_OUT_OF_MEMORY"},      {-23, "ERR_SCSI_SEND"},
      {-43, "ERR_MEDIA_NOT_INITIALIZED"}, {-58, "ERR_NOT_ADMIN"},   {-60, "ERR_NEED_RECOVERY_MODE"},
      {-62, "ERR_NO_ERROR_TEXT"},   {-66, "ERR_RESET_AFTER_UPDATE"}, {-68, "ERR_LIMITED_DEVICE"},
      {-70, "ERR_NO_HID_INTERFACE"},
  };
  for (const Case& c : cases) {
    // Stops the test on null, so that the string comparison always has a real name to show.
    ASSERT_NE(GetErrorCodeName(c.code), nullptr) << c.code;
    EXPECT_STREQ(GetErrorCodeName(c.code), c.name);
  }
  // -61 and -67 are gaps between named codes; -71 and 1 lie just outside the range at either end.
  EXPECT_EQ(GetErrorCodeName(-61), nullptr);
  EXPECT_EQ(GetErrorCodeName(-67), nullptr);
  EXPECT_EQ(GetErrorCodeName(-71), nullptr);
  EXPECT_EQ(GetErrorCodeName(1), nullptr);
  EXPECT_EQ(ERR_NEED_RECOVERY_MODE, -60);
  EXPECT_EQ(ERR_NO_HID_INTERFACE, -70);
}

}  // namespace
