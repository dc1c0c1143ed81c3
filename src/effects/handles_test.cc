#include "effects/handles.h"

#include <gtest/gtest.h>

namespace effects {
namespace {

struct Filter : HandleObject {
  static constexpr HandleKind kKind = HandleKind::kFilter;
  Filter() : HandleObject(kKind) {}
};
struct Sticker : HandleObject {
  static constexpr HandleKind kKind = HandleKind::kSticker;
  Sticker() : HandleObject(kKind) {}
};

TEST(HandlesTest, OnlyLiveHandlesOfTheRightKindAreFound) {
  st_handle_t h = RegisterHandle(std::make_shared<Filter>());
  std::shared_ptr<Filter> filter;
  std::shared_ptr<Sticker> sticker;
  EXPECT_EQ(Lookup(h, &filter), ST_OK);
  EXPECT_EQ(Lookup(h, &sticker), ST_E_HANDLE);
  EXPECT_EQ(Lookup(nullptr, &filter), ST_E_INVALIDARG);
  EXPECT_EQ(Lookup(reinterpret_cast<st_handle_t>(&filter), &filter), ST_E_HANDLE);
  EXPECT_EQ(Unregister(h, &sticker), ST_E_HANDLE);

  std::shared_ptr<Filter> gone;
  EXPECT_EQ(Unregister(h, &gone), ST_OK);
  EXPECT_EQ(gone, filter);  // the caller's reference keeps it alive
  EXPECT_EQ(Lookup(h, &filter), ST_E_HANDLE);
  EXPECT_EQ(Unregister(h, &gone), ST_E_HANDLE);
  // Numbers are never reused, so the stale handle stays dead after new ones are made.
  st_handle_t next = RegisterHandle(std::make_shared<Filter>());
  EXPECT_NE(next, h);
  EXPECT_EQ(Lookup(h, &filter), ST_E_HANDLE);
  EXPECT_EQ(Unregister(next, &gone), ST_OK);
}

}  // namespace
}  // namespace effects
