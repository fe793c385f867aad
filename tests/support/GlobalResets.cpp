/*
 * Listens to GoogleTest's events and clears the language choice before and after each test; the
 * listener list owns the object that install() appends.
 */
#include "support/GlobalResets.h"

#include "language/Language.h"

#include <optional>

namespace corvane::test {

void GlobalResets::OnTestStart(const ::testing::TestInfo&)
{
    Language::use(std::nullopt);
}

void GlobalResets::OnTestEnd(const ::testing::TestInfo&)
{
    Language::use(std::nullopt);
}

void GlobalResets::install()
{
    ::testing::UnitTest::GetInstance()->listeners().Append(new GlobalResets);
}

} // namespace corvane::test
