// SessionStore over the in-memory backend: open, reads, writes, clear and their order.
#include "core/account/session_store.h"

#include <gtest/gtest.h>

#include "core/account/session_backends.h"
#include "tests/support/event_loop.h"

namespace deskhand {
namespace {

using testing::drainEvents;
using testing::runTask;
using testing::waitUntil;

// Lets a test see whether an open is still pending without waiting for it: the flag turns true
// only once open() has returned. Store and flag are held by reference, so both must outlive the
// task.
Task<> openAndMark(SessionStore& store, bool& done) {
    co_await store.open();
    done = true;
}

// Whether open() failed with SessionStoreOpenError (caught inside a task: an exception must not
// leave a task that a test waits for).
Task<bool> openFails(SessionStore& store) {
    // The exception comes out of the co_await, so that has to stand inside the try. Another type
    // of exception is not caught here and would leave the task.
    try {
        co_await store.open();
    } catch (const SessionStoreOpenError&) {
        co_return true;
    }
    co_return false;
}

// The store owns the backend; `backend` is a plain pointer to the same object, kept to steer it
// and look into it. It is good only until useBackend() runs again.
struct StoreFixture : ::testing::Test {
    SessionStore store;
    MemorySessionBackend* backend = nullptr;

    void useBackend(std::map<std::string, std::string> persisted = {}) {
        auto b = std::make_unique<MemorySessionBackend>(std::move(persisted));
        // Taken before the move, which leaves `b` empty.
        backend = b.get();
        store.setBackendForTesting(std::move(b));
    }
    // Table tests call this once per row on the same store. That works because a new backend makes
    // the store forget that it was open; otherwise open() would do nothing and the row would see
    // the values of the row before. The ASSERT leaves only this helper, not the calling test.
    void openWith(std::map<std::string, std::string> persisted = {}) {
        useBackend(std::move(persisted));
        runTask(store.open());
        ASSERT_TRUE(store.isOpen());
    }
};

TEST_F(StoreFixture, OpenLoadsStoredValuesSoReadsAreImmediate) {
    useBackend({{"session_token", "T1"}, {"user_email", "a@example.com"}});
    EXPECT_FALSE(store.readToken().has_value()) << "nothing can be read before open";
    runTask(store.open());
    EXPECT_TRUE(store.isOpen());
    EXPECT_EQ(store.readToken(), std::optional<std::string>("T1"));
    EXPECT_TRUE(store.hasToken());
    EXPECT_EQ(backend->loadCount(), 1);

    runTask(store.open());  // already open: nothing happens
    EXPECT_EQ(backend->loadCount(), 1);
}

TEST_F(StoreFixture, HasTokenIsFalseForMissingAndEmptyTokens) {
    // A missing token reads as nullopt and an empty one as "", yet neither counts as a session.
    // The last row shows that a stored e-mail alone is no session either.
    const struct {
        std::map<std::string, std::string> stored;
        std::optional<std::string> token;
        bool has;
    } cases[] = {
        {{}, std::nullopt, false},
        {{{"session_token", ""}}, std::string(""), false},
        {{{"session_token", "abc"}}, std::string("abc"), true},
        {{{"user_email", "a@example.com"}}, std::nullopt, false},
    };
    for (const auto& c : cases) {
        openWith(c.stored);
        EXPECT_EQ(store.readToken(), c.token);
        EXPECT_EQ(store.hasToken(), c.has);
    }
}

TEST_F(StoreFixture, ReadAfterSaveSeesTheTokenBeforeTheWriteIsPersisted) {
    openWith();
    // From here a write stays pending until release(), which gives the test time to look at the
    // store in between.
    backend->hold();
    // Not awaited yet: the call itself already changes the copy in memory, and the task stands for
    // the persisting alone.
    auto save = store.saveToken("T2");
    EXPECT_EQ(store.readToken(), std::optional<std::string>("T2"));
    EXPECT_TRUE(store.hasToken());
    EXPECT_TRUE(backend->persisted().empty()) << "still being written";
    backend->release();
    EXPECT_TRUE(runTask(std::move(save)));
    EXPECT_EQ(backend->persisted().at("session_token"), "T2");

    EXPECT_TRUE(runTask(store.saveEmail("b@example.com")));
    EXPECT_EQ(backend->persisted().at("user_email"), "b@example.com");
    EXPECT_EQ(backend->operations(),
              (std::vector<std::string>{"write session_token", "write user_email"}));
}

TEST_F(StoreFixture, SaveReportsTheBackendsAnswer) {
    openWith();
    backend->failKey("session_token");
    EXPECT_FALSE(runTask(store.saveToken("T3")));
    // The in-memory copy changed all the same; only persisting failed.
    EXPECT_EQ(store.readToken(), std::optional<std::string>("T3"));
    EXPECT_EQ(backend->persisted().count("session_token"), 0u);
}

TEST_F(StoreFixture, ClearRemovesTokenThenEmailAndCombinesTheResults) {
    const struct {
        bool failToken;
        bool failEmail;
        bool expected;
    } cases[] = {
        {false, false, true}, {true, false, false}, {false, true, false}, {true, true, false}};
    for (const auto& c : cases) {
        openWith({{"session_token", "T"}, {"user_email", "a@example.com"}});
        // Failures are set after openWith() because that puts in a new backend; set earlier, they
        // would be lost with the old one.
        backend->failKey("session_token", c.failToken);
        backend->failKey("user_email", c.failEmail);
        EXPECT_EQ(runTask(store.clear()), c.expected);
        // Both removals are asked for, in this order, even after the first one failed.
        EXPECT_EQ(backend->operations(),
                  (std::vector<std::string>{"remove session_token", "remove user_email"}));
        // The copy in memory is gone in every row, so a sign-out takes effect for this run even
        // when neither removal could be persisted.
        EXPECT_FALSE(store.readToken().has_value());
        EXPECT_FALSE(store.hasToken());
    }
}

TEST_F(StoreFixture, ClearWithNothingStoredStillAsksForBothRemovals) {
    openWith();
    EXPECT_TRUE(runTask(store.clear()));
    // The store does not skip a removal because its own copy is empty, so the backend gets the
    // chance to clean up places the store knows nothing of.
    EXPECT_EQ(backend->operations(),
              (std::vector<std::string>{"remove session_token", "remove user_email"}));
}

TEST_F(StoreFixture, ClearMakesItsRemovalsOneAfterTheOther) {
    openWith({{"session_token", "T"}, {"user_email", "a@example.com"}});
    backend->hold();
    auto clearing = store.clear();
    drainEvents();
    EXPECT_EQ(backend->operations(), (std::vector<std::string>{"remove session_token"}))
        << "the e-mail is removed only after the token's removal has finished";
    backend->release();
    // Waits until the second removal has been asked for, so that the next release() meets it and
    // does not come too early.
    ASSERT_TRUE(waitUntil([&] { return backend->operations().size() == 2; }));
    backend->release();
    EXPECT_TRUE(runTask(std::move(clearing)));
    EXPECT_TRUE(backend->persisted().empty());
}

TEST_F(StoreFixture, ConcurrentOpensShareOneLoad) {
    useBackend({{"session_token", "T"}});
    backend->hold();
    bool firstDone = false;
    bool secondDone = false;
    auto first = openAndMark(store, firstDone);
    auto second = openAndMark(store, secondDone);
    drainEvents();
    EXPECT_FALSE(firstDone || secondDone);
    EXPECT_FALSE(store.isOpen());
    // Both opens are under way but the backend was asked once: the second one waits for the load
    // the first one started.
    EXPECT_EQ(backend->loadCount(), 1);
    backend->release();
    ASSERT_TRUE(waitUntil([&] { return firstDone && secondDone; }));
    // Counted again at the end, since the second open could still have started a load of its own
    // after the first finished.
    EXPECT_EQ(backend->loadCount(), 1);
    EXPECT_TRUE(store.isOpen());
    EXPECT_EQ(store.readToken(), std::optional<std::string>("T"));
}

TEST_F(StoreFixture, AFailedLoadFailsOpenAndIsNotRemembered) {
    useBackend({{"session_token", "T"}});
    backend->failLoads(true);
    EXPECT_TRUE(runTask(openFails(store)));
    EXPECT_FALSE(store.isOpen());
    EXPECT_FALSE(store.readToken().has_value());

    backend->failLoads(false);
    runTask(store.open());
    // The failed attempt counts as well, so 2 means that the retry went to the backend again and
    // did not repeat the old answer.
    EXPECT_EQ(backend->loadCount(), 2);
    EXPECT_TRUE(store.isOpen());
    EXPECT_EQ(store.readToken(), std::optional<std::string>("T"));
}

TEST_F(StoreFixture, WritesBeforeOpenAreRefused) {
    useBackend();
    EXPECT_FALSE(runTask(store.saveToken("T")));
    EXPECT_FALSE(runTask(store.clear()));
    // The refusal comes from the store itself, before the backend hears of the write or the
    // removals.
    EXPECT_TRUE(backend->operations().empty());
}

}  // namespace
}  // namespace deskhand
