/*
 * Checks the AutoPlay canceller by direct calls, without registering it anywhere: which paths it
 * refuses, how it answers interface queries and counts references, and which filter a fresh
 * CAutoPlayReject starts with. The test holds the one reference that comes with new, so it must
 * release until the count reads 0.
 */
#include "autoplay_reject.h"

#include <gtest/gtest.h>

namespace {

TEST(QueryCancelAutoplay, CancelsPathsHoldingAnUpperCaseDriveLetter) {
  CQueryCancelAutoplay* canceller = new CQueryCancelAutoplay(L"DEFGHIJKLMNOPQRSTUVWXYZ");
  const struct {
    const wchar_t* path;
    HRESULT answer;
  } cases[] = {
      {L"D:\\", S_FALSE}, {L"E:\\", S_FALSE}, {L"Z:\\", S_FALSE}, {L"d:\\", S_OK},
      {L"C:\\", S_OK},    {L"C:\\Data", S_FALSE},  // the D of "Data"
      {L"", S_OK},        {nullptr, S_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path ? c.path : L"(null)");
    EXPECT_EQ(canceller->AllowAutoPlay(c.path, 0, L"", 0), c.answer);
  }
  EXPECT_EQ(canceller->Release(), 0u);
}

TEST(QueryCancelAutoplay, AnswersForItsTwoInterfacesOnly) {
  CQueryCancelAutoplay* canceller = new CQueryCancelAutoplay(L"D");
  void* out = nullptr;
  EXPECT_EQ(canceller->QueryInterface(IID_IUnknown, &out), S_OK);
  EXPECT_EQ(out, static_cast<void*>(static_cast<IQueryCancelAutoPlay*>(canceller)));
  EXPECT_EQ(canceller->QueryInterface(IID_IQueryCancelAutoPlay, &out), S_OK);
  const IID other = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
  // Starts non-null, so the check below proves that a refused query clears the pointer.
  out = &out;
  EXPECT_EQ(canceller->QueryInterface(other, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  // One reference from new and one from each successful query make three; the refused query added
  // none.
  EXPECT_EQ(canceller->Release(), 2u);
  EXPECT_EQ(canceller->Release(), 1u);
  EXPECT_EQ(canceller->Release(), 0u);
}

TEST(AutoPlayReject, FilterIsTheProcessDriveLetters) {
  CAutoPlayReject reject;
  EXPECT_EQ(reject.GetFilter(), L"DEFGHIJKLMNOPQRSTUVWXYZ");
  EXPECT_FALSE(reject.IsRegistered());
}

}  // namespace
