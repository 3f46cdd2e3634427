// Telling Deskhand's updates from replies: both may carry the same message identifier.
#include <gtest/gtest.h>

#include "tools/keypad/keypad_session.h"

namespace deskhand::keypad {
namespace {

// The "type" decides: it must be a string naming an update. A "success" field beside it changes
// nothing, while a reply without a type, a keypress or a numeric type is no update. Text that is
// not JSON, an empty payload and an array give false as well.
TEST(UpdatePayloadTest, OnlyDeskhandsUpdatesAreUpdates) {
    const struct {
        const char* payload;
        bool update;
    } cases[] = {
        {R"({"type":"active_app_changed","bundleId":"Deskhand"})", true},
        {R"({"type":"active_app_changed","bundleId":null})", true},
        {R"({"type":"chrome_tabs_changed","tabs":[]})", true},
        {R"({"type":"keypad_configuration_updated"})", true},
        {R"({"success":false,"error":"Invalid tab ID - must be a number"})", false},
        {R"({"success":true,"type":"active_app_changed"})", true},
        {R"({"type":"keypress","key":"a"})", false},
        {R"({"type":7})", false},
        {"heartbeat", false},
        {"", false},
        {R"(["active_app_changed"])", false},
    };
    for (const auto& c : cases) {
        // Prints the payload, since the loop would otherwise not show which case failed.
        EXPECT_EQ(isUpdatePayload(c.payload), c.update) << c.payload;
    }
}

}  // namespace
}  // namespace deskhand::keypad
