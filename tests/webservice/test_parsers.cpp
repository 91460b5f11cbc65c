#include <gtest/gtest.h>
#include "RespondParser.h"
TEST(Parsers, Smoke) { LoginRespond r; QString e; EXPECT_FALSE(parseLoginRespond("x", &r, &e)); }
