/*
 * Feeds the statistic of two small separated samples into the p-value call.
 */
#include <gtest/gtest.h>
#include "quorvane.h"
TEST(Smoke, Stat) {
  double x[] = {1, 2}, y[] = {3, 4, 5}, r; int m = 2, n = 3;
  CvMTestStat(x, &m, y, &n, &r);
  double p; int c = 1;
  CvMTestPVal(&m, &n, &r, &c, &p);
  EXPECT_DOUBLE_EQ(p, 0.2);
}
