/*
 * Two empty tests in one suite, which pass whenever they run.
 */
#include <gtest/gtest.h>

TEST(LabelsProbe, First) {}
TEST(LabelsProbe, Second) {}
