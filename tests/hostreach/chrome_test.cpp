// Google Chrome: the script texts, running them, and decoding the tab list.
#include <gtest/gtest.h>

#include <sstream>

#include "hostreach/chrome_scripts.h"
#include "tests/hostreach/bridge_fixture.h"

namespace deskhand::testing {
namespace {

using toolkit::MethodResult;
using toolkit::Value;
using toolkit::ValueList;
using toolkit::ValueMap;
using D = FakeDescriptor;

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::string::size_type start = 0;
    while (true) {
        const auto end = text.find('\n', start);
        out.push_back(text.substr(start, end - start));
        if (end == std::string::npos) {
            return out;
        }
        start = end + 1;
    }
}

TEST(ChromeScripts, ListingScriptIsNineteenLinesOf542Characters) {
    const std::string& script = chromescripts::tabListingScript();
    EXPECT_EQ(script.size(), 542u);
    const auto l = lines(script);
    ASSERT_EQ(l.size(), 19u);
    EXPECT_EQ(l[0], "tell application \"Google Chrome\"");
    EXPECT_EQ(l[2], "    error \"Google Chrome is not running\"");
    EXPECT_EQ(l[4], "  ");
    EXPECT_EQ(l[5], "  set activeTabIndex to active tab index of front window");
    EXPECT_EQ(l[12], "    ");
    EXPECT_EQ(l[13], "    set tabRecord to {tabTitle, tabURL, i, isActive}");
    EXPECT_EQ(l[16], "  ");
    EXPECT_EQ(l[17], "  return tabInfo");
    EXPECT_EQ(l[18], "end tell");
}

// The listing script line by line: the count of leading blanks and the text after them.
const std::vector<std::pair<int, std::string>> kListingLines = {
    {0, "tell application \"Google Chrome\""},
    {2, "if not running then"},
    {4, "error \"Google Chrome is not running\""},
    {2, "end if"},
    {2, ""},
    {2, "set activeTabIndex to active tab index of front window"},
    {2, "set tabInfo to {}"},
    {2, "repeat with i from 1 to count of tabs of front window"},
    {4, "set currentTab to tab i of front window"},
    {4, "set tabTitle to title of currentTab"},
    {4, "set tabURL to URL of currentTab"},
    {4, "set isActive to (i = activeTabIndex)"},
    {4, ""},
    {4, "set tabRecord to {tabTitle, tabURL, i, isActive}"},
    {4, "set tabInfo to tabInfo & {tabRecord}"},
    {2, "end repeat"},
    {2, ""},
    {2, "return tabInfo"},
    {0, "end tell"},
};

std::string joinLines(const std::vector<std::pair<int, std::string>>& table) {
    std::string out;
    for (std::size_t i = 0; i < table.size(); ++i) {
        out += (i == 0 ? "" : "\n") + std::string(table[i].first, ' ') + table[i].second;
    }
    return out;
}

TEST(ChromeScripts, ScriptTextsAreExactlyTheirLines) {
    EXPECT_EQ(chromescripts::tabListingScript(), joinLines(kListingLines));
    const std::vector<std::pair<int, std::string>> head(kListingLines.begin(),
                                                        kListingLines.begin() + 5);
    EXPECT_EQ(chromescripts::tabActivationHead(),
              joinLines(head) + "\n  set active tab index of front window to ");
    EXPECT_EQ(chromescripts::tabActivationScript(7),
              joinLines(head) + "\n  set active tab index of front window to 7\nend tell");
}

TEST(ChromeScripts, ActivationScriptIsTheHeadTheIndexAndEndTell) {
    EXPECT_EQ(chromescripts::tabActivationHead().size(), 150u);
    const std::string& listing = chromescripts::tabListingScript();
    const auto l = lines(chromescripts::tabActivationScript(2));
    ASSERT_EQ(l.size(), 7u);
    const auto head = lines(listing);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(l[i], head[i]);
    }
    EXPECT_EQ(l[5], "  set active tab index of front window to 2");
    EXPECT_EQ(l[6], "end tell");
    EXPECT_EQ(lines(chromescripts::tabActivationScript(-3))[5],
              "  set active tab index of front window to -3");
    EXPECT_EQ(lines(chromescripts::tabActivationScript(10))[5],
              "  set active tab index of front window to 10");
}

ValueMap tab(const char* title, const char* url, std::int64_t index, bool active) {
    return ValueMap{{"title", title}, {"url", url}, {"index", index}, {"isActive", active}};
}

class ChromeTest : public BridgeTest {};

TEST_F(ChromeTest, ThreeTabsWithTheSecondActive) {
    system->setScriptResult(D::list({
        D::list(
            {D::text("Inbox"), D::text("https://mail.example/"), D::integer(1), D::boolean(false)}),
        D::list(
            {D::text("News"), D::text("https://news.example/"), D::integer(2), D::boolean(true)}),
        D::list(
            {D::text("Docs"), D::text("https://docs.example/"), D::integer(3), D::boolean(false)}),
    }));
    EXPECT_EQ(call("getChromeTabsInfo"), MethodResult::success(ValueList{
                                             tab("Inbox", "https://mail.example/", 1, false),
                                             tab("News", "https://news.example/", 2, true),
                                             tab("Docs", "https://docs.example/", 3, false),
                                         }));
    EXPECT_EQ(system->scripts(), (std::vector{chromescripts::tabListingScript()}));
}

TEST_F(ChromeTest, MissingPiecesTakeTheirDefaultsAndMissingItemsAreSkipped) {
    system->setScriptResult(
        D::list({
                    D::list({D::none(), D::none(), D::integer(1), D::boolean(true)}),
                    std::nullopt,
                    D::list({D::text("Only title")}),
                    D::list({}),
                    D::text("not a list"),
                    D::list({std::nullopt, D::text("u"), std::nullopt, D::boolean(true)}),
                })
            .withItemCount(8));
    EXPECT_EQ(call("getChromeTabsInfo"), MethodResult::success(ValueList{
                                             tab("Unknown", "", 1, true),
                                             tab("Only title", "", 0, false),
                                             tab("Unknown", "", 0, false),
                                             tab("Unknown", "", 0, false),
                                             tab("Unknown", "u", 0, true),
                                         }));
}

TEST_F(ChromeTest, AResultWithoutItemsIsAnEmptyList) {
    for (const D& result : {D::list({}), D::text("done"), D::none(), D::integer(3)}) {
        system->setScriptResult(result);
        EXPECT_EQ(call("getChromeTabsInfo"), MethodResult::success(ValueList{}));
    }
}

TEST_F(ChromeTest, ChromeThatIsNotRunningIsNeverScripted) {
    // A script naming an application that is not installed would bring up AppleScript's modal
    // "Where is" chooser, so nothing is compiled while Chrome is not running.
    system->setApplicationRunning(chromescripts::kChromeBundleId, false);
    EXPECT_EQ(
        call("getChromeTabsInfo"),
        errorReply("APPLESCRIPT_ERROR", "Failed to get Chrome tabs: Google Chrome is not running"));
    EXPECT_EQ(call("activateChromeTab", ValueMap{{"tabIndex", 2}}),
              errorReply("APPLESCRIPT_ERROR",
                         "Failed to activate Chrome tab: Google Chrome is not running"));
    EXPECT_TRUE(system->scripts().empty());

    system->setApplicationRunning(chromescripts::kChromeBundleId, true);
    system->setScriptResult(FakeDescriptor::list({}));
    EXPECT_EQ(call("getChromeTabsInfo"), MethodResult::success(ValueList{}));
    EXPECT_EQ(system->scripts().size(), 1u);
}

TEST_F(ChromeTest, ScriptErrorsCarryTheirMessageAfterThePrefix) {
    struct Case {
        std::optional<std::string> scriptError;
        bool creationFails;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"Google Chrome is not running", false, "Google Chrome is not running"},
        {"Not authorized to send Apple events to Google Chrome.", false,
         "Not authorized to send Apple events to Google Chrome."},
        {std::nullopt, false, "Unknown AppleScript error"},
        {std::nullopt, true, "Unknown AppleScript error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        system = std::make_shared<FakeHostSystem>();
        HostreachPlugin bridge(system);
        system->setScriptError(c.scriptError);
        if (c.creationFails) {
            system->failScriptCreation();
        }
        EXPECT_EQ(bridge.dispatch({"getChromeTabsInfo", Value()}),
                  errorReply("APPLESCRIPT_ERROR", "Failed to get Chrome tabs: " + c.message));
        EXPECT_EQ(bridge.dispatch({"activateChromeTab", ValueMap{{"tabIndex", 0}}}),
                  errorReply("APPLESCRIPT_ERROR", "Failed to activate Chrome tab: " + c.message));
    }
}

TEST_F(ChromeTest, ActivatingATabRunsTheScriptForItsIndex) {
    system->setScriptResult(D::none());
    EXPECT_EQ(call("activateChromeTab", ValueMap{{"tabIndex", 2}}), MethodResult::success(true));
    ASSERT_EQ(system->scripts().size(), 1u);
    EXPECT_EQ(system->scripts()[0], chromescripts::tabActivationScript(2));
    EXPECT_TRUE(system->scripts()[0].ends_with("front window to 2\nend tell"));
}

}  // namespace
}  // namespace deskhand::testing
