// Scheduler, observable state, broadcast streams and the two logs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/platform/broadcast.h"
#include "core/platform/logs.h"
#include "core/platform/observable.h"
#include "core/platform/scheduler.h"
#include "tests/support/event_loop.h"

namespace {

using namespace std::chrono_literals;
using deskhand::ManualScheduler;

TEST(ManualScheduler, FiresInDueOrderAndOnlyWhenAdvanced) {
    ManualScheduler s(1000);
    std::vector<std::string> log;
    s.singleShot(30ms, [&] { log.push_back("b@" + std::to_string(s.nowMs())); });
    s.singleShot(10ms, [&] { log.push_back("a@" + std::to_string(s.nowMs())); });
    auto tick = s.periodic(15ms, [&] { log.push_back("p@" + std::to_string(s.nowMs())); });
    EXPECT_EQ(s.advance(9ms), 0);
    EXPECT_EQ(s.pendingDelays(), (std::vector<deskhand::Scheduler::Duration>{1ms, 6ms, 21ms}));
    s.advance(21ms);
    // At 1030 the single shot armed first runs before the re-armed periodic timer.
    EXPECT_EQ(log, (std::vector<std::string>{"a@1010", "p@1015", "b@1030", "p@1030"}));
    EXPECT_EQ(s.nowMs(), 1030);
    s.cancel(tick);
    EXPECT_FALSE(s.isActive(tick));
    EXPECT_EQ(s.advance(100ms), 0);
    EXPECT_EQ(s.pendingCount(), 0u);
}

TEST(ManualScheduler, CallbacksMayCancelThemselvesAndStartTimers) {
    ManualScheduler s;
    int periodicRuns = 0, chained = 0;
    deskhand::Scheduler::TimerId id = 0;
    id = s.periodic(10ms, [&] {
        if (++periodicRuns == 2)
            s.cancel(id);
    });
    s.singleShot(5ms, [&] { s.singleShot(5ms, [&] { ++chained; }); });
    s.advance(100ms);
    EXPECT_EQ(periodicRuns, 2);
    EXPECT_EQ(chained, 1);
}

TEST(ManualScheduler, PauseResumesCoroutineWhenTimeComes) {
    ManualScheduler s;
    std::vector<int> steps;
    // The coroutine lambda must outlive the task (its captures live in the lambda object).
    auto body = [&]() -> deskhand::Task<> {
        steps.push_back(1);
        co_await s.pause(50ms);
        steps.push_back(2);
    };
    auto task = body();
    EXPECT_EQ(steps, std::vector<int>{1});
    s.advance(49ms);
    EXPECT_EQ(steps, std::vector<int>{1});
    s.advance(1ms);
    EXPECT_EQ(steps, (std::vector<int>{1, 2}));
    EXPECT_TRUE(task.isReady());
}

TEST(ScopedTimer, CancelsOnDestruction) {
    ManualScheduler s;
    int fired = 0;
    {
        deskhand::ScopedTimer t(s, s.singleShot(10ms, [&] { ++fired; }));
        EXPECT_TRUE(static_cast<bool>(t));
    }
    s.advance(20ms);
    EXPECT_EQ(fired, 0);
}

TEST(QtScheduler, RealTimersRunOnTheEventLoop) {
    deskhand::QtScheduler s;
    int single = 0, periodic = 0;
    s.singleShot(1ms, [&] { ++single; });
    const auto p = s.periodic(1ms, [&] { ++periodic; });
    const auto cancelled = s.singleShot(1ms, [&] { single += 100; });
    s.cancel(cancelled);
    ASSERT_TRUE(deskhand::testing::waitUntil([&] { return single == 1 && periodic >= 2; }));
    s.cancel(p);
    EXPECT_FALSE(s.isActive(p));
    EXPECT_GT(s.nowMs(), 1'600'000'000'000);
    EXPECT_EQ(single, 1);
}

// Lower bounds only: a timer never fires before its delay, however loaded the machine is.
TEST(QtScheduler, TimersNeverFireBeforeTheirDelay) {
    deskhand::QtScheduler s;
    QElapsedTimer elapsed;
    elapsed.start();
    qint64 singleAt = -1;
    std::vector<qint64> periodicAt;
    s.singleShot(300ms, [&] { singleAt = elapsed.elapsed(); });
    const auto p = s.periodic(100ms, [&] { periodicAt.push_back(elapsed.elapsed()); });
    ASSERT_TRUE(
        deskhand::testing::waitUntil([&] { return singleAt >= 0 && periodicAt.size() >= 3; }));
    s.cancel(p);
    EXPECT_GE(singleAt, 300);
    EXPECT_GE(periodicAt[0], 100);
    EXPECT_GE(periodicAt[2], 300);
}

class Counter : public deskhand::Observable {
public:
    void bump() { notifyListeners(); }
};

TEST(Observable, ListenersRunSynchronouslyAndMayRemoveThemselves) {
    Counter c;
    int a = 0, b = 0;
    deskhand::Observable::ListenerId idA = 0;
    idA = c.addListener([&] {
        ++a;
        c.removeListener(idA);
    });
    c.addListener([&] { ++b; });
    c.bump();
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 1);
    c.bump();
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(c.listenerCount(), 1u);
}

TEST(Broadcast, DeliversLaterToListenersPresentAtPublishAndDropsOthers) {
    deskhand::Broadcast<std::string> stream;
    stream.publish("lost");  // nobody listens yet
    std::vector<std::string> got;
    auto sub = stream.subscribe([&](const std::string& s) { got.push_back(s); });
    stream.publish("one");
    EXPECT_TRUE(got.empty());  // asynchronous
    deskhand::testing::drainEvents();
    EXPECT_EQ(got, std::vector<std::string>{"one"});

    stream.publish("cancelled before delivery");
    sub.cancel();
    deskhand::testing::drainEvents();
    EXPECT_EQ(got, std::vector<std::string>{"one"});

    auto sub2 = stream.subscribe([&](const std::string& s) { got.push_back(s); });
    stream.publish("closed before delivery");
    stream.close();
    deskhand::testing::drainEvents();
    EXPECT_EQ(got, std::vector<std::string>{"one"});
    EXPECT_FALSE(stream.subscribe([](const std::string&) {}).active());
}

TEST(Broadcast, StreamDestroyedWithEventsPendingDeliversNothing) {
    std::vector<int> got;
    deskhand::BroadcastSubscription sub;
    {
        deskhand::Broadcast<int> stream;
        sub = stream.subscribe([&](const int& v) { got.push_back(v); });
        stream.publish(1);
    }
    deskhand::testing::drainEvents();
    EXPECT_TRUE(got.empty());
    sub.cancel();  // safe after the stream is gone
}

TEST(Logs, ConsoleAndDeveloperLogsAreCapturable) {
    deskhand::consolelog::Capture console;
    deskhand::devlog::Capture dev;
    deskhand::consolelog::write("gRPC stream initiated.");
    deskhand::devlog::write("Processing client message: x", "FulfillmentEngine");
    deskhand::devlog::write("Error getting Chrome tabs: y", "FulfillmentEngine",
                            deskhand::devlog::kError);
    EXPECT_EQ(console.lines(), std::vector<std::string>{"gRPC stream initiated."});
    ASSERT_EQ(dev.entries().size(), 2u);
    EXPECT_EQ(dev.entries()[0].source, "FulfillmentEngine");
    EXPECT_EQ(dev.entries()[0].level, 0);
    EXPECT_EQ(dev.entries()[1].level, 1000);
    EXPECT_EQ(dev.entries()[1].sequence, dev.entries()[0].sequence + 1);
    EXPECT_GE(dev.entries()[1].timeMs, dev.entries()[0].timeMs);
    EXPECT_GT(dev.entries()[0].timeMs, 1'600'000'000'000);
    EXPECT_TRUE(dev.containsText("Error getting Chrome tabs: y"));
    EXPECT_EQ(console.countStartingWith("gRPC"), 1);
}

// Runs body in a forked child whose standard output and error go to files, and returns the
// child's exit status with what it wrote. The child ends through exit(), as an orderly stop of
// the program does; body returns a nonzero code to report a failed check.
struct ChildRun {
    int status = -1;
    std::vector<std::string> out;
    std::vector<std::string> err;
};

std::vector<std::string> fileLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

template <typename Body>
ChildRun runLogsInChild(Body body) {
    char folder[] = "/tmp/logs_test_XXXXXX";
    EXPECT_NE(::mkdtemp(folder), nullptr);
    const std::string outPath = std::string(folder) + "/out";
    const std::string errPath = std::string(folder) + "/err";
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) {
            ::_exit(90);
        }
        std::exit(body());
    }
    ChildRun run;
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = fileLines(outPath);
    run.err = fileLines(errPath);
    std::remove(outPath.c_str());
    std::remove(errPath.c_str());
    ::rmdir(folder);
    return run;
}

long fileSize(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 ? static_cast<long>(info.st_size) : -1;
}

// Lines are gathered and written together, not one write per line: until the flush interval
// has passed (here an hour) or flush() runs, nothing has reached the file.
TEST(Logs, LinesAreWrittenTogetherWhenFlushed) {
    const ChildRun run = runLogsInChild([] {
        deskhand::logs::setFlushInterval(std::chrono::hours(1));
        deskhand::consolelog::write("Received message: one");
        deskhand::devlog::write("Processing client message: one", "FulfillmentEngine");
        deskhand::consolelog::write("Sending message: one");
        if (fileSize(1) != 0 || fileSize(2) != 0) {
            return 10;
        }
        deskhand::logs::flush();
        return fileSize(1) > 0 && fileSize(2) > 0 ? 0 : 11;
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, (std::vector<std::string>{"Received message: one", "Sending message: one"}));
    EXPECT_EQ(run.err,
              (std::vector<std::string>{"[FulfillmentEngine] Processing client message: one"}));
}

// An orderly end of the program writes every pending line, in order, even after a burst far
// larger than any one write; an error entry goes out at once with everything before it.
TEST(Logs, EveryLineReachesTheFileAtExit) {
    constexpr int kLines = 20'000;
    const ChildRun run = runLogsInChild([] {
        deskhand::logs::setFlushInterval(std::chrono::hours(1));
        deskhand::devlog::write("Starting app monitoring", "FulfillmentEngine");
        deskhand::devlog::write("Error getting Chrome tabs: y", "FulfillmentEngine",
                                deskhand::devlog::kError);
        if (fileSize(2) <= 0) {
            return 10;
        }
        for (int i = 0; i < kLines; ++i) {
            deskhand::consolelog::write("Sending message: " + std::to_string(i));
        }
        deskhand::devlog::write("Stopped app monitoring", "FulfillmentEngine");
        return 0;
    });
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.out.size(), static_cast<std::size_t>(kLines));
    for (int i = 0; i < kLines; ++i) {
        ASSERT_EQ(run.out[i], "Sending message: " + std::to_string(i));
    }
    EXPECT_EQ(run.err, (std::vector<std::string>{"[FulfillmentEngine] Starting app monitoring",
                                                 "[FulfillmentEngine] ERROR Error getting Chrome "
                                                 "tabs: y",
                                                 "[FulfillmentEngine] Stopped app monitoring"}));
}

// Without a flush or an exit, pending lines still reach the file within the interval.
TEST(Logs, PendingLinesAreWrittenAfterTheInterval) {
    const ChildRun run = runLogsInChild([] {
        deskhand::logs::setFlushInterval(std::chrono::milliseconds(20));
        deskhand::consolelog::write("gRPC stream initiated.");
        // Bounded wait for the writer thread; the child then ends without writing anything
        // itself (_exit skips the exit handler).
        for (int i = 0; i < 1000 && fileSize(1) <= 0; ++i) {
            ::usleep(10'000);
        }
        std::fflush(stdout);
        ::_exit(fileSize(1) > 0 ? 0 : 12);
        return 0;
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, std::vector<std::string>{"gRPC stream initiated."});
}

}  // namespace
