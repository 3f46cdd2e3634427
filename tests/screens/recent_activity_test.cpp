// "Recent activity" on the home screen: the engine's record of commands, newest first, each
// with its time, its kind and its outcome, and the placeholder while there is none.
#include "core/screens/recent_activity.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QLabel>
#include <QScrollArea>

#include "core/engine/activity_log.h"
#include "core/ui/style.h"
#include "tests/support/contrast.h"

namespace deskhand {
namespace {

// Commands are put into an ActivityLog by hand, and the RecentActivity widget built on it is read
// back through rows() and its named labels. begin() returns the value that finish() later takes
// along with the outcome. The widget catches up with the log when events are processed, so
// processEvents has to run between a change and a look at the rows. Expected times are formatted
// in the machine's own time zone rather than written out.
std::string timeOf(std::int64_t ms) {
    return QDateTime::fromMSecsSinceEpoch(ms).toString(u"HH:mm:ss").toStdString();
}

TEST(RecentActivityTest, ShowsEachCommandNewestFirstWithItsTimeAndOutcome) {
    ActivityLog log;
    RecentActivity widget(log);
    widget.resize(400, 300);
    widget.show();
    auto* empty = widget.findChild<QLabel*>(QStringLiteral("recentActivityEmpty"));
    auto* list = widget.findChild<QScrollArea*>();
    ASSERT_NE(empty, nullptr);
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(empty->isVisible());
    EXPECT_FALSE(list->isVisible());
    EXPECT_TRUE(widget.rows().isEmpty());

    // The commands start one second apart, so the order is visible in the times: row 0 is t0 +
    // 2000 and row 2 is t0.
    const std::int64_t t0 = 1'767'200'000'000;
    const auto pressed = log.begin(t0, Json{{"type", "keypress"}, {"key", "cmd+c"}});
    const auto typed = log.begin(t0 + 1000, Json{{"type", "type_text"}, {"text", "my secret pin"}});
    const auto opened =
        log.begin(t0 + 2000, Json{{"type", "open_link"}, {"url", "https://x.example/?t=abc"}});
    log.finish(pressed, true);
    log.finish(typed, false, "Failed to type text - accessibility permissions may be required");
    // Drawn on the next turn of the event loop, all changes at once.
    EXPECT_TRUE(empty->isVisible());
    QCoreApplication::processEvents();
    EXPECT_FALSE(empty->isVisible());
    EXPECT_TRUE(list->isVisible());

    const QStringList rows = widget.rows();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].toStdString(), timeOf(t0 + 2000) + "  Opened a link\nRunning…");
    // "my secret pin" has 13 characters, and the row gives that length in place of the text.
    EXPECT_EQ(rows[1].toStdString(),
              timeOf(t0 + 1000) +
                  "  Typed 13 characters\nFailed: Failed to type text - accessibility "
                  "permissions may be required");
    EXPECT_EQ(rows[2].toStdString(), timeOf(t0) + "  Pressed cmd+c\nDone");
    auto* failed = widget.findChild<QLabel*>(QStringLiteral("activityRow1"));
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->palette().color(QPalette::WindowText), ui::errorText())
        << "a failure in the error texts' red";
    widget.resize(400, 300);
    widget.show();
    EXPECT_GE(testing::textContrast(failed), testing::kMinimumTextContrast)
        << "readable on the list's background";
    // Both fragments come from the commands above, the typed text and the link's query, and
    // neither may reach the screen.
    for (const QString& row : rows) {
        EXPECT_FALSE(row.contains(QStringLiteral("secret"))) << row.toStdString();
        EXPECT_FALSE(row.contains(QStringLiteral("t=abc"))) << row.toStdString();
    }
    // The list fetched earlier is a copy, so rows() is called again. The finished command keeps
    // its place and its start time; only the outcome changes.
    log.finish(opened, true);
    QCoreApplication::processEvents();
    EXPECT_EQ(widget.rows()[0].toStdString(), timeOf(t0 + 2000) + "  Opened a link\nDone");
}

}  // namespace
}  // namespace deskhand
