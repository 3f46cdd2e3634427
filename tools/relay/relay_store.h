#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

struct sqlite3;

namespace deskhand::relay {

struct Account {
    std::string id;
    std::string email;
    std::string displayName;
};

struct SessionRecord {
    Account account;
    int clientType = 0;  // veltra::auth::ClientType
};

enum class CodeCheck {
    Accepted,
    NoCode,  // none requested, or already used
    Wrong,
    Expired,
    Locked,  // too many wrong tries; a new code must be requested
};

struct CodeResult {
    CodeCheck outcome = CodeCheck::NoCode;
    int clientType = 0;
};

// Wrong tries after which a code no longer verifies.
inline constexpr int kMaxWrongCodeTries = 5;

// The relay's persistent data in one SQLite file: accounts, pending codes, sessions and each
// account's keypad configuration. Safe to use from several threads (one connection behind a
// mutex). Every statement is parameterised.
class RelayStore {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    RelayStore(const std::filesystem::path& file, Clock clock);
    ~RelayStore();
    RelayStore(const RelayStore&) = delete;
    RelayStore& operator=(const RelayStore&) = delete;

    // Emails are expected normalized (validation.h).
    std::optional<Account> accountByEmail(const std::string& email);
    // Creates the account; none when the address is taken.
    std::optional<Account> createAccount(const std::string& email, const std::string& displayName);

    // Replaces any pending code of the address; the code expires after `lifetime`.
    void savePendingCode(const std::string& email, const std::string& codeHash, int clientType,
                         std::chrono::seconds lifetime);
    // Checks a code and consumes it when it is right.
    CodeResult checkCode(const std::string& email, const std::string& codeHash);

    void createSession(const std::string& tokenHash, const std::string& accountId, int clientType);
    std::optional<SessionRecord> sessionByTokenHash(const std::string& tokenHash);
    bool deleteSession(const std::string& tokenHash);

    std::string keypadConfig(const std::string& accountId);
    void saveKeypadConfig(const std::string& accountId, const std::string& yaml);

private:
    std::int64_t nowSeconds() const;

    mutable std::mutex m_mutex;
    sqlite3* m_db = nullptr;
    Clock m_clock;
};

}  // namespace deskhand::relay
