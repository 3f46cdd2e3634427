#pragma once

#include <coroutine>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/task.h"
#include "core/relay/session_token_source.h"

namespace deskhand {

// The preferences store the session lives in. It reads every value into memory on load();
// value() answers from that copy at once. write() and remove() change the copy before their
// first suspension (so a read right after sees the change) and then persist it, completing
// with true on success.
class SessionBackend {
public:
    virtual ~SessionBackend() = default;
    virtual Task<bool> load() = 0;  // read everything into memory
    virtual std::optional<std::string> value(const std::string& key) const = 0;
    virtual Task<bool> write(const std::string& key, const std::string& value) = 0;
    virtual Task<bool> remove(const std::string& key) = 0;
};

// Thrown by SessionStore::open() when the preferences store cannot be loaded.
class SessionStoreOpenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The signed-in user's session across runs: the session token and the e-mail address used to
// sign in. One instance per process, opened once at start-up; used on the main thread only.
// It is the token source of the Relay calls' AuthInterceptor.
class SessionStore final : public SessionTokenSource {
public:
    static constexpr const char* kTokenKey = "session_token";
    static constexpr const char* kEmailKey = "user_email";

    // The program's store. Created on first use (start-up), when it also becomes
    // AuthInterceptor's token source; lives until the process exits.
    static SessionStore& instance();

    SessionStore();
    ~SessionStore() override;
    SessionStore(const SessionStore&) = delete;
    SessionStore& operator=(const SessionStore&) = delete;

    // Loads the preferences store (once; callers during a pending load share it; a failed
    // load is not remembered, so a later open tries again). Throws SessionStoreOpenError when
    // the load fails. Without a backend set, the system's backend is made first.
    Task<void> open();
    bool isOpen() const { return m_open; }

    // The stored token, or none. Reading before open() is a programming error: it gives none.
    std::optional<std::string> readToken() const override;
    // True when a token is stored and it is not empty.
    bool hasToken() const;

    Task<bool> saveToken(const std::string& token);
    Task<bool> saveEmail(const std::string& email);
    // Removes the token, then the e-mail (the second even when the first fails). True only
    // when both removals succeeded.
    Task<bool> clear();
    // Starts clear() without waiting for it (the interceptor, on a rejected token).
    void clearSession() override;

    // Sets the backend (start-up, from the settings). The store counts as not open until
    // open() has run with it.
    void setBackend(std::unique_ptr<SessionBackend> backend);
    bool hasBackend() const { return m_backend != nullptr; }
    // Tests: replace the backend (the store counts as not open afterwards until open()).
    void setBackendForTesting(std::unique_ptr<SessionBackend> backend);

private:
    struct PendingLoad {
        bool done = false;
        bool ok = false;
        std::vector<std::coroutine_handle<>> waiters;
    };
    // Holds a plain pointer: the opener keeps the load alive while it waits (an awaiter with
    // non-trivial members trips g++ 12's handling of co_await temporaries).
    struct LoadAwaiter {
        PendingLoad* load;
        bool await_ready() const noexcept { return load->done; }
        void await_suspend(std::coroutine_handle<> h) { load->waiters.push_back(h); }
        bool await_resume() const noexcept { return load->ok; }
    };
    Task<bool> runLoad(std::shared_ptr<PendingLoad> load, SessionBackend* backend);
    bool usable(const char* operation) const;

    std::unique_ptr<SessionBackend> m_backend;
    // Replaced backends stay alive until the process ends: operations started on them may
    // still be running.
    std::vector<std::unique_ptr<SessionBackend>> m_oldBackends;
    std::shared_ptr<PendingLoad> m_pending;
    bool m_open = false;
};

}  // namespace deskhand
