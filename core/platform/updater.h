#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/platform/scheduler.h"
#include "core/platform/task.h"

class QNetworkAccessManager;
class QByteArray;

namespace deskhand {

// The facade of the auto-update component: set the feed, check, set the scheduled interval.
// This layer fetches the appcast feed in the background with QNetworkAccessManager, compares
// the newest version it lists with the running one and logs what it found; a platform
// updater (an appcast framework on macOS) can take its place behind the same three calls.
// Each call completes as soon as the request is placed, never waiting for the network, and a
// failed fetch is logged, never fatal.
class Updater {
public:
    struct Outcome {
        enum class Kind { UpToDate, Available, Failed };
        Kind kind = Kind::Failed;
        std::string version;  // the newest version the feed lists (UpToDate, Available)
        std::string error;    // Failed
    };

    static Updater& instance();
    // Tests: replace the program's updater; nullptr restores the default.
    static void setInstance(Updater* updater);

    Updater();
    virtual ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    virtual Task<> setFeedURL(std::string url);
    // Starts a check; inBackground false is a check the user may be shown.
    virtual Task<> checkForUpdates(bool inBackground);
    // Checks in the background every `seconds` (0 or less: no scheduled checks).
    virtual Task<> setScheduledCheckInterval(int seconds);

    const std::string& feedUrl() const { return m_feedUrl; }
    int scheduledCheckInterval() const { return m_intervalSeconds; }
    // The version compared against; QCoreApplication's applicationVersion unless set.
    void setCurrentVersion(std::string version) { m_currentVersion = std::move(version); }
    std::string currentVersion() const;

    // What the last finished check found; how many checks were started and finished.
    const std::optional<Outcome>& lastOutcome() const { return m_lastOutcome; }
    int checksStarted() const { return m_started; }
    int checksFinished() const { return m_finished; }

    // The newest version an appcast feed lists (sparkle:shortVersionString, else
    // sparkle:version, on the item's enclosure or as an element); none if it lists none.
    static std::optional<std::string> newestVersionInFeed(const QByteArray& feed);
    // Compares dotted versions numerically: negative, zero or positive like strcmp.
    static int compareVersions(const std::string& a, const std::string& b);

private:
    void startCheck(bool inBackground);
    void finishCheck(Outcome outcome);

    std::unique_ptr<QNetworkAccessManager> m_network;
    std::string m_feedUrl;
    std::string m_currentVersion;
    int m_intervalSeconds = 0;
    ScopedTimer m_scheduled;
    std::optional<Outcome> m_lastOutcome;
    int m_started = 0;
    int m_finished = 0;
};

}  // namespace deskhand
