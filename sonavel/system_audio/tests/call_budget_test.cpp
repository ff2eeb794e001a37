#include <gtest/gtest.h>

#include <optional>

#include "sonavel/system_audio/device_layer.h"

namespace sonavel::system_audio {
namespace {

using Kind = CallBudget::Kind;

int64_t length_of(Kind kind) {
  return kind == Kind::Start ? CallBudget::kStartNs : CallBudget::kListingNs;
}

// The layer's calls open budgets of their own inside the host's call: the
// outermost one holds, whatever the inner ones ask for, until it closes.
TEST(CallBudgetTest, TheOutermostBudgetHoldsForNestedCalls) {
  struct Case {
    Kind outer;
    Kind inner;
  };
  const Case cases[] = {
      {Kind::Start, Kind::Listing}, {Kind::Listing, Kind::Start}, {Kind::Listing, Kind::Listing}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.outer) * 10 + static_cast<int>(c.inner));
    {
      const CallBudget outer(c.outer);
      {
        const CallBudget inner(c.inner);
        EXPECT_EQ(CallBudget::kind(), c.outer);
        EXPECT_GE(CallBudget::remaining_ns(), 0);
        EXPECT_LE(CallBudget::remaining_ns(), length_of(c.outer));
      }
      // The inner budget's end leaves the outer one open.
      EXPECT_EQ(CallBudget::kind(), c.outer);
      EXPECT_LE(CallBudget::remaining_ns(), length_of(c.outer));
    }
    // Outside any call: a listing's whole budget.
    EXPECT_EQ(CallBudget::kind(), Kind::Listing);
    EXPECT_EQ(CallBudget::remaining_ns(), CallBudget::kListingNs);
  }
}

}  // namespace
}  // namespace sonavel::system_audio
