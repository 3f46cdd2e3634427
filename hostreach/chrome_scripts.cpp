#include "hostreach/chrome_scripts.h"

namespace deskhand::chromescripts {

namespace {

constexpr const char* kHeadLines =
    "tell application \"Google Chrome\"\n"
    "  if not running then\n"
    "    error \"Google Chrome is not running\"\n"
    "  end if\n"
    "  ";

}  // namespace

const std::string& tabListingScript() {
    static const std::string script = std::string(kHeadLines) +
                                      "\n"
                                      "  set activeTabIndex to active tab index of front window\n"
                                      "  set tabInfo to {}\n"
                                      "  repeat with i from 1 to count of tabs of front window\n"
                                      "    set currentTab to tab i of front window\n"
                                      "    set tabTitle to title of currentTab\n"
                                      "    set tabURL to URL of currentTab\n"
                                      "    set isActive to (i = activeTabIndex)\n"
                                      "    \n"
                                      "    set tabRecord to {tabTitle, tabURL, i, isActive}\n"
                                      "    set tabInfo to tabInfo & {tabRecord}\n"
                                      "  end repeat\n"
                                      "  \n"
                                      "  return tabInfo\n"
                                      "end tell";
    return script;
}

const std::string& tabActivationHead() {
    static const std::string head =
        std::string(kHeadLines) + "\n  set active tab index of front window to ";
    return head;
}

std::string tabActivationScript(std::int64_t tabIndex) {
    return tabActivationHead() + std::to_string(tabIndex) + "\nend tell";
}

toolkit::ValueList decodeChromeTabs(const ScriptDescriptor& result) {
    toolkit::ValueList tabs;
    const int n = result.numberOfItems();
    for (int i = 1; i <= n; ++i) {
        const auto item = result.item(i);
        if (!item) {
            continue;
        }
        std::optional<std::string> title;
        if (const auto piece = item->item(1)) {
            title = piece->stringValue();
        }
        std::optional<std::string> url;
        if (const auto piece = item->item(2)) {
            url = piece->stringValue();
        }
        std::int32_t index = 0;
        if (const auto piece = item->item(3)) {
            index = piece->int32Value();
        }
        bool isActive = false;
        if (const auto piece = item->item(4)) {
            isActive = piece->booleanValue();
        }
        tabs.emplace_back(toolkit::ValueMap{
            {"title", title.value_or("Unknown")},
            {"url", url.value_or("")},
            {"index", static_cast<std::int64_t>(index)},
            {"isActive", isActive},
        });
    }
    return tabs;
}

}  // namespace deskhand::chromescripts
