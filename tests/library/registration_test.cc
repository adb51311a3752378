#include <gtest/gtest.h>

#include "meta_frame.pb.h"

TEST(Smoke, Builds) { EXPECT_EQ(camera::MetaFrame().ByteSizeLong(), 0u); }
