#include "effects/api/handles.h"

#include "effects/st_mobile.h"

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

// The effect handles may be destroyed by a thread (or a process) that never made a GL context
// current: nothing to delete then, and no call through the empty loader table.
TEST(HandlesTest, EffectHandlesDestroyWithoutAGlContext) {
  using Create = st_result_t (*)(st_handle_t*);
  using Destroy = st_result_t (*)(st_handle_t);
  const struct {
    Create create;
    Destroy destroy;
  } kinds[] = {
      {st_mobile_beautify_create, st_mobile_beautify_destroy},
      {st_mobile_gl_filter_create, st_mobile_gl_filter_destroy},
      {st_mobile_sticker_create, st_mobile_sticker_destroy},
  };
  for (const auto& kind : kinds) {
    st_handle_t handle = nullptr;
    ASSERT_EQ(kind.create(&handle), ST_OK);
    EXPECT_EQ(kind.destroy(handle), ST_OK);
    EXPECT_EQ(kind.destroy(handle), ST_E_HANDLE);
  }
}
