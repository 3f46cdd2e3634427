#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hostreach/hostreach_plugin.h"
#include "hostreach/system/fake/fake_host_system.h"

namespace deskhand::testing {

// A recorded sequence of the fake system's log entries.
using Log = std::vector<std::string>;

// The plugin over a fresh fake system; call() sends one method call and returns its reply,
// checking that exactly one reply came.
class BridgeTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeHostSystem> system = std::make_shared<FakeHostSystem>();
    HostreachPlugin plugin{system};

    toolkit::MethodResult call(const std::string& method, toolkit::Value arguments = {}) {
        std::vector<toolkit::MethodResult> replies;
        plugin.handleMethodCall({method, std::move(arguments)},
                                [&](toolkit::MethodResult r) { replies.push_back(std::move(r)); });
        EXPECT_EQ(replies.size(), 1u) << "method " << method;
        return replies.empty() ? toolkit::MethodResult() : replies.front();
    }
};

inline toolkit::MethodResult errorReply(const std::string& code, const std::string& message) {
    return toolkit::MethodResult::error(code, message);
}

}  // namespace deskhand::testing

namespace toolkit {
inline void PrintTo(const MethodResult& r, std::ostream* os) {
    *os << r.debugString();
}
inline void PrintTo(const Value& v, std::ostream* os) {
    *os << v.debugString();
}
}  // namespace toolkit
