// Checking YAML as it is typed: where yaml-cpp puts the first error, the pause before a check,
// the worker for large texts and the results of texts that changed meanwhile.
#include "core/config/yaml_check.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "core/editor/yaml_parse.h"
#include "core/platform/scheduler.h"
#include "tests/support/event_loop.h"

namespace deskhand::testing {
namespace {

using namespace std::chrono_literals;

// Checks checkYaml's verdict on a table of short texts, the wording of a described problem, and
// the timing of YamlChecker. A table row carries its expected line and column into the
// parameterized test, with 0 for a text that parses or a column left unchecked. The checker tests
// drive a manual clock, change a string that the checker reads through a callback, and count its
// checked signal with a spy.
struct Case {
    const char* name;
    const char* text;
    int line;    // 0: parses
    int column;  // checked when non-zero
};

class CheckYamlTest : public ::testing::TestWithParam<Case> {};

TEST_P(CheckYamlTest, FindsTheFirstProblemWhereItIs) {
    const Case& c = GetParam();
    const auto problem = checkYaml(c.text);
    if (c.line == 0) {
        // The streamed text is evaluated only when the expectation fails, so problem is
        // dereferenced only when it holds a value.
        EXPECT_FALSE(problem.has_value()) << describeYamlProblem(*problem);
        return;
    }
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(problem->line, c.line) << describeYamlProblem(*problem);
    if (c.column != 0) {
        EXPECT_EQ(problem->column, c.column) << describeYamlProblem(*problem);
    }
    EXPECT_FALSE(problem->message.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Texts, CheckYamlTest,
    ::testing::Values(Case{"empty", "", 0, 0}, Case{"map", "a: 1\nb: [x, y]\n", 0, 0},
                      Case{"documents", "---\na: 1\n---\n- b\n", 0, 0},
                      Case{"quotesAndDashes", "say: hi -- \"there\" 'and' here\n", 0, 0},
                      Case{"unclosedFlow", "a: 1\nb: [1, 2\nc: 3\n", 3, 0},
                      Case{"badIndent", "a:\n  b: 1\n c: 2\n", 3, 2},
                      Case{"tabIndent", "a:\n\tb: 1\n", 2, 0},
                      Case{"unknownAlias", "a: *missing\n", 1, 4},
                      Case{"mapValueInValue", "a: 1\nb: c: d\n", 2, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(YamlProblemText, NamesLineColumnAndMessage) {
    EXPECT_EQ(describeYamlProblem({3, 7, "illegal map value"}),
              "Line 3, column 7: illegal map value");
}

class YamlCheckerTest : public ::testing::Test {
protected:
    ManualScheduler clock;
    std::string text;
    // Declared after clock and text because it refers to both, and members are destroyed in
    // reverse order.
    YamlChecker checker{&checkYaml, [this] { return text; }, clock};
    QSignalSpy spy{&checker, &YamlChecker::checked};
};

TEST_F(YamlCheckerTest, ChecksOnlyAfterTypingPauses) {
    text = "a: [1\n";
    checker.changed();
    clock.advance(200ms);
    text = "a: [1,\n";
    checker.changed();  // restarts the pause
    // This is 499 ms after the first change but only 299 ms after the second, so a pause that was
    // not restarted would already have fired at 300 ms.
    clock.advance(299ms);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_FALSE(checker.isCurrent());

    clock.advance(1ms);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_TRUE(checker.isCurrent());
    ASSERT_TRUE(checker.problem().has_value());
    EXPECT_EQ(checker.problem()->line, 2);

    text = "a: [1]\n";
    checker.changed();
    checker.checkNow();
    EXPECT_EQ(spy.count(), 2);
    EXPECT_FALSE(checker.problem().has_value());
    EXPECT_EQ(clock.pendingCount(), 0u);
}

std::string largeDocument(std::size_t lines, bool brokenAtEnd) {
    std::string s;
    for (std::size_t i = 0; i < lines; ++i)
        s += "key" + std::to_string(i) + ": [value, " + std::to_string(i) + "]\n";
    if (brokenAtEnd)
        s += "last: [open\n";
    return s;
}

TEST_F(YamlCheckerTest, LargeTextsAreCheckedOnTheWorkerAndStaleResultsDropped) {
    text = largeDocument(20000, true);
    ASSERT_GE(text.size(), YamlChecker::kWorkerThreshold);
    checker.changed();
    checker.checkNow();
    EXPECT_TRUE(checker.isChecking());  // the UI thread is free meanwhile
    EXPECT_EQ(spy.count(), 0);

    // Fixed while the broken text is still being checked: only the fixed text's result counts.
    text = largeDocument(20000, false);
    checker.changed();
    checker.checkNow();
    ASSERT_TRUE(waitUntil([&] { return spy.count() == 1; }));
    EXPECT_TRUE(checker.isCurrent());
    EXPECT_FALSE(checker.isChecking());
    EXPECT_FALSE(checker.problem().has_value());
    // Gives a late result of the broken text the chance to arrive; it must not raise a second
    // signal.
    drainEvents();
    EXPECT_EQ(spy.count(), 1);
}

}  // namespace
}  // namespace deskhand::testing
