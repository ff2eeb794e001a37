#include <gtest/gtest.h>
TEST(CalendryE2E, Placeholder) {}
