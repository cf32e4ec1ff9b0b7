// Test programs' entry point: sets up the emulated machine before any test runs.
#include <gtest/gtest.h>

#include "tests/common/test_env.h"

int main(int argc, char** argv) {
  tessarin::test::TempRoot();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
