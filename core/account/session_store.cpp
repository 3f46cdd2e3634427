/*
 * Keeps the session's token and e-mail for the whole process behind one shared store, on top of a
 * replaceable backend. open() must finish before anything can be read, saved or cleared; openers
 * that arrive during a load wait for that same load and share its result. Replacing the backend
 * closes the store again, so it has to be reopened.
 */
#include "core/account/session_store.h"

#include <QMetaObject>
#include <QObject>

#include "core/account/session_backends.h"
#include "core/platform/logs.h"
#include "core/relay/auth_interceptor.h"

namespace deskhand {

SessionStore& SessionStore::instance() {
    // Lives until the process exits.
    static auto* store = [] {
        auto* created = new SessionStore();
        AuthInterceptor::instance().setTokenSource(created);
        return created;
    }();
    return *store;
}

SessionStore::SessionStore() = default;
SessionStore::~SessionStore() = default;

void SessionStore::setBackend(std::unique_ptr<SessionBackend> backend) {
    // The old backend is parked, not destroyed: a load, write or removal suspended inside it still
    // uses the object.
    if (m_backend)
        m_oldBackends.push_back(std::move(m_backend));
    m_backend = std::move(backend);
    m_open = false;
    m_pending.reset();
}

void SessionStore::setBackendForTesting(std::unique_ptr<SessionBackend> backend) {
    setBackend(std::move(backend));
}

Task<bool> SessionStore::runLoad(std::shared_ptr<PendingLoad> load, SessionBackend* backend) {
    bool ok = false;
    try {
        ok = co_await backend->load();
    } catch (const std::exception& e) {
        consolelog::write(std::string("Loading the session failed: ") + e.what());
        ok = false;
    }
    load->ok = ok;
    load->done = true;
    // Resume every opener that shared this load, each in its own turn of the loop.
    static QObject* context = new QObject();  // never destroyed
    // Resumption is queued, so no opener runs until this loop and the clear() below are done with
    // the list.
    for (auto handle : load->waiters)
        QMetaObject::invokeMethod(
            context, [handle] { handle.resume(); }, Qt::QueuedConnection);
    load->waiters.clear();
    co_return ok;
}

Task<void> SessionStore::open() {
    if (m_open)
        co_return;
    if (!m_backend)
        m_backend = makeSystemSessionBackend();
    SessionBackend* backend = m_backend.get();
    // This copy keeps the load alive across the await, even if setBackend() resets m_pending
    // meanwhile.
    std::shared_ptr<PendingLoad> load = m_pending;
    if (!load) {
        load = std::make_shared<PendingLoad>();
        m_pending = load;
        runLoad(load, backend);  // completes the shared load by itself
    }
    const bool ok = co_await LoadAwaiter{load.get()};
    // Dropping the finished load lets a later open() try again after a failure; a newer load,
    // started for another backend, is left in place.
    if (m_pending == load)
        m_pending.reset();
    if (m_backend.get() != backend) {
        // The backend was replaced meanwhile; this open belongs to the old one.
        co_return;
    }
    if (!ok)
        throw SessionStoreOpenError("The preferences store could not be opened");
    m_open = true;
}

bool SessionStore::usable(const char* operation) const {
    if (m_open && m_backend)
        return true;
    consolelog::write(std::string("SessionStore: ") + operation + " before the store was opened");
    return false;
}

std::optional<std::string> SessionStore::readToken() const {
    if (!m_open || !m_backend)
        return std::nullopt;
    return m_backend->value(kTokenKey);
}

bool SessionStore::hasToken() const {
    const auto token = readToken();
    // An empty stored token counts as none.
    return token.has_value() && !token->empty();
}

Task<bool> SessionStore::saveToken(const std::string& token) {
    if (!usable("save token"))
        co_return false;
    const std::string key = kTokenKey;
    // Copied into the coroutine's frame because write() takes references and the caller's string
    // may be gone once this suspends.
    const std::string value = token;
    co_return co_await m_backend->write(key, value);
}

Task<bool> SessionStore::saveEmail(const std::string& email) {
    if (!usable("save e-mail"))
        co_return false;
    const std::string key = kEmailKey;
    const std::string value = email;
    co_return co_await m_backend->write(key, value);
}

Task<bool> SessionStore::clear() {
    if (!usable("clear"))
        co_return false;
    // Held locally so that both removals reach the same backend even if it is replaced between
    // them.
    SessionBackend* backend = m_backend.get();
    const std::string tokenKey = kTokenKey;
    const std::string emailKey = kEmailKey;
    const bool tokenRemoved = co_await backend->remove(tokenKey);
    // Runs even when the token's removal failed, so one failure does not leave both values behind.
    const bool emailRemoved = co_await backend->remove(emailKey);
    co_return tokenRemoved&& emailRemoved;
}

namespace {
Task<> clearInBackground(SessionStore& store) {
    // The result is of no interest here; a failed clear is not reported.
    co_await store.clear();
}
}  // namespace

void SessionStore::clearSession() {
    // Started, not awaited: the task runs to its end by itself.
    clearInBackground(*this);
}

}  // namespace deskhand
