#pragma once

#include <QString>
#include <coroutine>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/account/session_store.h"

class QSettings;

namespace deskhand {

// A backend held in memory, for tests. Its "persisted" values are what a load() reads; a
// write or removal changes the in-memory copy at once and the persisted copy when it
// completes (in a later turn of the event loop). Every write and removal is recorded in
// order: "write session_token", "remove user_email".
class MemorySessionBackend final : public SessionBackend {
public:
    explicit MemorySessionBackend(std::map<std::string, std::string> persisted = {});
    ~MemorySessionBackend() override;

    Task<bool> load() override;
    std::optional<std::string> value(const std::string& key) const override;
    Task<bool> write(const std::string& key, const std::string& value) override;
    Task<bool> remove(const std::string& key) override;

    std::vector<std::string> operations() const { return m_operations; }
    void clearOperations() { m_operations.clear(); }
    // Writes and removals of key report failure (the in-memory copy still changes, the
    // persisted one does not).
    void failKey(const std::string& key, bool fail = true);
    // Loads report failure.
    void failLoads(bool fail = true) { m_failLoads = fail; }
    int loadCount() const { return m_loads; }
    // While held, loads, writes and removals wait; release() lets them complete.
    void hold() { m_held = true; }
    void release();
    std::size_t waitingCount() const { return m_waiting.size(); }
    const std::map<std::string, std::string>& persisted() const { return m_persisted; }

private:
    struct Gate {
        MemorySessionBackend* backend;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h);
        void await_resume() const noexcept {}
    };
    Gate gate() { return Gate{this}; }

    std::map<std::string, std::string> m_persisted;
    std::map<std::string, std::string> m_values;
    std::vector<std::string> m_operations;
    std::set<std::string> m_failing;
    std::vector<std::coroutine_handle<>> m_waiting;
    bool m_failLoads = false;
    bool m_held = false;
    int m_loads = 0;
};

// All values in one owner-only (0600) JSON file. Used only when the user opted in to it and
// no keychain is available: the file holds the token in the clear, protected by the file
// system's permissions alone.
class FileSessionBackend final : public SessionBackend {
public:
    explicit FileSessionBackend(std::string path);

    Task<bool> load() override;
    std::optional<std::string> value(const std::string& key) const override;
    Task<bool> write(const std::string& key, const std::string& value) override;
    Task<bool> remove(const std::string& key) override;

    const std::string& path() const { return m_path; }

private:
    bool save();

    std::string m_path;
    std::map<std::string, std::string> m_values;
};

// The system's store: "session_token" in the operating system's keychain (QtKeychain: the
// macOS Keychain, the Secret Service on Linux), every other key in the preferences store
// (QSettings). When no keychain is available at load, the session goes to the owner-only
// file if one was configured, else it stays in memory only and the console says once that
// it will not survive a restart. A keychain that can be read but refuses a write sends the
// session to the file (memory when there is none), with one console line saying where it went.
//
// Reading takes the newest token: each place keeps when its token was written beside it (the
// keychain's in the preferences, the file's in the file; a token stored without one counts as
// the oldest, and the keychain wins a tie). A file token newer than the keychain's (kept there
// while the keychain could not be written) wins, and the keychain's is removed as soon as the
// keychain can be reached. Removing a key removes it from every place that may hold it
// (keychain, preferences, file), so nothing comes back at the next start; a sign-out that
// cannot reach the keychain leaves a mark in the preferences, and the next run that reaches it
// removes the token there. A token stored in the keychain leaves no copy in the file.
// A damaged preferences file is read as far as it can be, named on the console, and left as
// it is until a setting is saved.
class KeychainSessionBackend final : public SessionBackend {
public:
    // Where the session is written: keychain (the token; the e-mail in the preferences), the
    // owner-only file (both), or memory only.
    enum class Mode { Unloaded, Keychain, File, MemoryOnly };

    struct Options {
        // The keychain's service name the token is filed under.
        QString service = QStringLiteral("Deskhand");
        // An ini file for the preferences; empty: the application's QSettings.
        QString settingsFile;
        // The owner-only file to use when the keychain cannot be used.
        std::optional<std::string> fallbackFile;
    };

    static constexpr const char* kNoKeychainLine =
        "No keychain is available: the session is kept in memory only and will not survive a "
        "restart.";

    explicit KeychainSessionBackend(Options options);
    ~KeychainSessionBackend() override;

    Task<bool> load() override;
    std::optional<std::string> value(const std::string& key) const override;
    Task<bool> write(const std::string& key, const std::string& value) override;
    Task<bool> remove(const std::string& key) override;

    Mode mode() const { return m_mode; }

private:
    // None on success, else the keychain's error text.
    Task<std::optional<std::string>> writeSecret(std::string key, std::string value);
    Task<bool> fallBackFromKeychain(std::string reason);
    Task<bool> removeSecret(std::string key);
    bool writeSetting(const std::string& key, const std::string& value);
    bool removeSetting(const std::string& key);

    Options m_options;
    std::unique_ptr<QSettings> m_settings;
    // The configured owner-only file, loaded whatever the mode.
    std::unique_ptr<FileSessionBackend> m_file;
    std::map<std::string, std::string> m_values;
    bool m_keychainReadable = false;
    Mode m_mode = Mode::Unloaded;
};

// The backend the program uses: the keychain backend with the application's preferences,
// and the optional owner-only fallback file.
std::unique_ptr<SessionBackend> makeSystemSessionBackend(
    std::optional<std::string> fallbackFile = std::nullopt);

}  // namespace deskhand
