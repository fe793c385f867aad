#pragma once

#include <gtest/gtest.h>

namespace corvane::test {

// The process-wide state a test may change, put back around every test: the
// interface language. (The log's location follows the isolated home.) Every
// test main installs it.
class GlobalResets : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override;
    void OnTestEnd(const ::testing::TestInfo&) override;

    static void install();
};

} // namespace corvane::test
