#include "calendry/iso_time.h"

#include <gtest/gtest.h>

namespace calendry {
namespace {

TEST(IsoTime, Placeholder) {
  EXPECT_EQ(isoString(Instant{}), "1970-01-01T00:00:00.000Z");
}

}  // namespace
}  // namespace calendry
