/*
 * Keeps accounts, pending sign-in codes, sessions and keypad configurations in one SQLite
 * database. Public methods lock m_mutex, prepare a Statement, bind its values and step it; SQLite
 * failures surface as std::runtime_error. The lock covers the whole method, which keeps
 * sqlite3_changes() tied to the statement just run, and no method calls another locking one while
 * holding it. Codes and tokens arrive here already hashed.
 */
#include "tools/relay/relay_store.h"

#include <sqlite3.h>

#include <stdexcept>
#include <utility>
#include <vector>

#include "tools/relay/secrets.h"

namespace deskhand::relay {
namespace {

// Reads the connection's latest error, so it must be called before another SQLite call on the same
// connection replaces that message.
[[noreturn]] void fail(sqlite3* db, const std::string& what) {
    throw std::runtime_error("relay database: " + what + ": " +
                             (db ? sqlite3_errmsg(db) : "cannot open"));
}

// One prepared statement; binds are positional (1-based) and always parameters.
class Statement {
public:
    // If this throws, the destructor does not run, but nothing leaks: SQLite leaves the statement
    // pointer null when preparing fails.
    Statement(sqlite3* db, const char* sql) : m_db(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK) {
            fail(db, "prepare");
        }
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, const std::string& text) {
        // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's string may go away before
        // step(). The explicit length stands in for a search for a zero byte.
        if (sqlite3_bind_text(m_stmt, index, text.data(), static_cast<int>(text.size()),
                              SQLITE_TRANSIENT) != SQLITE_OK) {
            fail(m_db, "bind");
        }
        return *this;
    }
    Statement& bind(int index, std::int64_t value) {
        if (sqlite3_bind_int64(m_stmt, index, value) != SQLITE_OK) {
            fail(m_db, "bind");
        }
        return *this;
    }
    // True while a row is available.
    bool step() {
        // A statement that returns no rows does its whole work in one step() and gives false, so
        // for INSERT, UPDATE and DELETE the result can be ignored. Errors such as a violated
        // constraint throw.
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW) {
            return true;
        }
        if (rc == SQLITE_DONE) {
            return false;
        }
        fail(m_db, "step");
    }
    // Copies the value, because SQLite's pointer is valid only until the next step or the end of
    // the statement. The text is fetched before its byte count, the order SQLite asks for, and
    // NULL becomes an empty string.
    std::string text(int column) const {
        const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
        return data ? std::string(data,
                                  static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, column)))
                    : std::string();
    }
    std::int64_t integer(int column) const { return sqlite3_column_int64(m_stmt, column); }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

void exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        // The message belongs to SQLite's allocator, so it is copied and freed before the throw.
        const std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        throw std::runtime_error(std::string("relay database: ") + message);
    }
}

// Rolls back unless committed.
class Transaction {
public:
    // IMMEDIATE takes the write lock at the start, so another connection cannot change a row
    // between this transaction's read and its write.
    explicit Transaction(sqlite3* db) : m_db(db) { exec(db, "BEGIN IMMEDIATE"); }
    ~Transaction() {
        if (!m_done) {
            // The result is ignored because a destructor must not throw, least of all while an
            // exception is already on its way.
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }
    void commit() {
        // The flag is set after COMMIT succeeds; if COMMIT throws, the destructor still rolls
        // back.
        exec(m_db, "COMMIT");
        m_done = true;
    }

private:
    sqlite3* m_db;
    bool m_done = false;
};

// Run at each start, which IF NOT EXISTS allows; a table that already exists is left as it is, so
// a changed column here does not reach an old database. The keys on email and account_id are what
// the ON CONFLICT clauses below rely on.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS accounts (
    id TEXT PRIMARY KEY,
    email TEXT NOT NULL UNIQUE,
    display_name TEXT NOT NULL,
    created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS pending_codes (
    email TEXT PRIMARY KEY,
    code_hash TEXT NOT NULL,
    client_type INTEGER NOT NULL,
    expires_at INTEGER NOT NULL,
    wrong_tries INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS sessions (
    token_hash TEXT PRIMARY KEY,
    account_id TEXT NOT NULL REFERENCES accounts(id),
    client_type INTEGER NOT NULL,
    created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS keypad_configs (
    account_id TEXT PRIMARY KEY REFERENCES accounts(id),
    yaml TEXT NOT NULL,
    updated_at INTEGER NOT NULL
);
)sql";

}  // namespace

RelayStore::RelayStore(const std::filesystem::path& file, Clock clock) : m_clock(std::move(clock)) {
    if (sqlite3_open_v2(file.c_str(), &m_db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails. The message is read from it
        // first, then it is closed.
        const std::string message = m_db ? sqlite3_errmsg(m_db) : "out of memory";
        sqlite3_close(m_db);
        m_db = nullptr;
        throw std::runtime_error("relay database: cannot open " + file.string() + ": " + message);
    }
    // Waits up to 5000 ms for a lock held by another connection before a statement fails as busy.
    sqlite3_busy_timeout(m_db, 5000);
    // A constructor that throws gets no destructor call, so the connection is closed by hand
    // before the exception goes on.
    try {
        exec(m_db, "PRAGMA journal_mode=WAL");
        exec(m_db, "PRAGMA synchronous=FULL");
        // SQLite applies this setting per connection, so the REFERENCES clauses depend on setting
        // it at each opening.
        exec(m_db, "PRAGMA foreign_keys=ON");
        exec(m_db, kSchema);
    } catch (...) {
        sqlite3_close(m_db);
        m_db = nullptr;
        throw;
    }
}

RelayStore::~RelayStore() {
    sqlite3_close(m_db);
}

// Drops the fraction: 1.9 seconds after the epoch counts as 1. Takes no lock, so methods that hold
// m_mutex can call it.
std::int64_t RelayStore::nowSeconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(m_clock().time_since_epoch()).count();
}

std::optional<Account> RelayStore::accountByEmail(const std::string& email) {
    std::lock_guard lock(m_mutex);
    Statement st(m_db, "SELECT id, email, display_name FROM accounts WHERE email = ?1");
    st.bind(1, email);
    if (!st.step()) {
        return std::nullopt;
    }
    return Account{st.text(0), st.text(1), st.text(2)};
}

std::optional<Account> RelayStore::createAccount(const std::string& email,
                                                 const std::string& displayName) {
    std::lock_guard lock(m_mutex);
    // Just a taken address is passed over silently; another constraint failure still throws from
    // step().
    Statement st(m_db,
                 "INSERT INTO accounts (id, email, display_name, created_at) "
                 "VALUES (?1, ?2, ?3, ?4) ON CONFLICT(email) DO NOTHING");
    Account account{randomIdentifier(), email, displayName};
    st.bind(1, account.id).bind(2, email).bind(3, displayName).bind(4, nowSeconds());
    st.step();
    // No changed row means the address already had an account, which is left untouched.
    if (sqlite3_changes(m_db) == 0) {
        return std::nullopt;
    }
    return account;
}

void RelayStore::savePendingCode(const std::string& email, const std::string& codeHash,
                                 int clientType, std::chrono::seconds lifetime) {
    std::lock_guard lock(m_mutex);
    // One row per address: a new request overwrites the hash, type and expiry and sets the tries
    // back to 0.
    Statement st(
        m_db,
        "INSERT INTO pending_codes (email, code_hash, client_type, expires_at, wrong_tries) "
        "VALUES (?1, ?2, ?3, ?4, 0) ON CONFLICT(email) DO UPDATE SET "
        "code_hash = excluded.code_hash, client_type = excluded.client_type, "
        "expires_at = excluded.expires_at, wrong_tries = 0");
    st.bind(1, email).bind(2, codeHash).bind(3, std::int64_t{clientType});
    // The caller's ten minutes arrive as 600 seconds, so a code saved at second 1000 expires at
    // 1600.
    st.bind(4, nowSeconds() + lifetime.count());
    st.step();
}

// Decides on a code and records the consequence in one transaction, so two checks at the same
// moment cannot both use the code or lose a count.
CodeResult RelayStore::checkCode(const std::string& email, const std::string& codeHash) {
    std::lock_guard lock(m_mutex);
    Transaction tx(m_db);
    std::string storedHash;
    std::int64_t clientType = 0;
    std::int64_t expiresAt = 0;
    std::int64_t wrongTries = 0;
    {
        // The inner block ends this SELECT before the row is changed and the transaction
        // committed. Without a row, the early return rolls back a transaction that has written
        // nothing.
        Statement st(m_db,
                     "SELECT code_hash, client_type, expires_at, wrong_tries "
                     "FROM pending_codes WHERE email = ?1");
        st.bind(1, email);
        if (!st.step()) {
            return {CodeCheck::NoCode, 0};
        }
        storedHash = st.text(0);
        clientType = st.integer(1);
        expiresAt = st.integer(2);
        wrongTries = st.integer(3);
    }
    const auto remove = [&] {
        Statement del(m_db, "DELETE FROM pending_codes WHERE email = ?1");
        del.bind(1, email);
        del.step();
    };
    CodeResult result{CodeCheck::NoCode, static_cast<int>(clientType)};
    // Expiry is tested first, then the lock, then the hash, so even the right code is refused once
    // it is expired or locked. With an expiry of 1600, second 1599 is still in time and 1600 is
    // not.
    if (nowSeconds() >= expiresAt) {
        // Kept, so that the address keeps hearing "expired" until a new code is requested.
        result.outcome = CodeCheck::Expired;
    } else if (wrongTries >= kMaxWrongCodeTries) {
        // The wrong try that reaches the limit is still answered Wrong; the next check is the
        // first to hear Locked. The count no longer grows then, and a new code resets it.
        result.outcome = CodeCheck::Locked;
    } else if (storedHash == codeHash) {
        // Deleting the row makes the code good for one sign-in; a second check finds NoCode.
        remove();
        result.outcome = CodeCheck::Accepted;
    } else {
        Statement up(m_db,
                     "UPDATE pending_codes SET wrong_tries = wrong_tries + 1 WHERE email = ?1");
        up.bind(1, email);
        up.step();
        result.outcome = CodeCheck::Wrong;
    }
    // Needed for a wrong code as well: without it the raised count would be rolled back and the
    // limit never reached.
    tx.commit();
    return result;
}

void RelayStore::createSession(const std::string& tokenHash, const std::string& accountId,
                               int clientType) {
    std::lock_guard lock(m_mutex);
    // A plain insert: a token hash already present, or an account id that does not exist, makes
    // step() throw.
    Statement st(m_db,
                 "INSERT INTO sessions (token_hash, account_id, client_type, created_at) "
                 "VALUES (?1, ?2, ?3, ?4)");
    st.bind(1, tokenHash).bind(2, accountId).bind(3, std::int64_t{clientType});
    st.bind(4, nowSeconds());
    st.step();
}

std::optional<SessionRecord> RelayStore::sessionByTokenHash(const std::string& tokenHash) {
    std::lock_guard lock(m_mutex);
    // One query yields account and client type together. It applies no age limit, so a session
    // lasts until deleteSession() removes it.
    Statement st(m_db,
                 "SELECT a.id, a.email, a.display_name, s.client_type "
                 "FROM sessions s JOIN accounts a ON a.id = s.account_id "
                 "WHERE s.token_hash = ?1");
    st.bind(1, tokenHash);
    if (!st.step()) {
        return std::nullopt;
    }
    return SessionRecord{{st.text(0), st.text(1), st.text(2)}, static_cast<int>(st.integer(3))};
}

bool RelayStore::deleteSession(const std::string& tokenHash) {
    std::lock_guard lock(m_mutex);
    Statement st(m_db, "DELETE FROM sessions WHERE token_hash = ?1");
    st.bind(1, tokenHash);
    st.step();
    // False means there was no such session, which is not an error.
    return sqlite3_changes(m_db) > 0;
}

std::string RelayStore::keypadConfig(const std::string& accountId) {
    std::lock_guard lock(m_mutex);
    Statement st(m_db, "SELECT yaml FROM keypad_configs WHERE account_id = ?1");
    st.bind(1, accountId);
    // An account without a row and one that saved an empty text look the same to the caller.
    return st.step() ? st.text(0) : std::string();
}

void RelayStore::saveKeypadConfig(const std::string& accountId, const std::string& yaml) {
    std::lock_guard lock(m_mutex);
    // Inserts the first configuration and overwrites later ones in one statement, so no separate
    // check for an existing row is needed.
    Statement st(m_db,
                 "INSERT INTO keypad_configs (account_id, yaml, updated_at) "
                 "VALUES (?1, ?2, ?3) ON CONFLICT(account_id) DO UPDATE SET "
                 "yaml = excluded.yaml, updated_at = excluded.updated_at");
    st.bind(1, accountId).bind(2, yaml).bind(3, nowSeconds());
    st.step();
}

}  // namespace deskhand::relay
