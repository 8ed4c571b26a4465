// Waiting while the event loop brings a condition about, with the outcome reported to
// GoogleTest. Qt's own QTRY_ and QVERIFY macros report to QtTest's result log, which a
// GoogleTest program never reads: a failure there only ends the test quietly.
#pragma once

#include <gtest/gtest.h>

#include <QTest>

// How long a condition may take to come about, in milliseconds.
inline constexpr int kEventuallyMs = 5000;

#define ASSERT_EVENTUALLY(cond)                                                                             \
  do {                                                                                                      \
    [[maybe_unused]] const bool reached = QTest::qWaitFor([&]() -> bool { return (cond); }, kEventuallyMs); \
    ASSERT_TRUE(cond);                                                                                      \
  } while (false)

#define ASSERT_EVENTUALLY_EQ(actual, expected)                                            \
  do {                                                                                    \
    [[maybe_unused]] const bool reached =                                                 \
        QTest::qWaitFor([&]() -> bool { return (actual) == (expected); }, kEventuallyMs); \
    ASSERT_EQ(actual, expected);                                                          \
  } while (false)
