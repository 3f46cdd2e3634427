#pragma once

#include <optional>
#include <string>

namespace deskhand {

// The program's settings, read once at start-up. Each comes from the environment variable
// if set, else from the preferences store (QSettings key), else from the default:
//
//   relayHost      DESKHAND_RELAY_HOST    relay_host       "relay.talvo.app" ("host" or
//                                                          "host:port"; port 443 by default)
//   updateFeedUrl  DESKHAND_UPDATE_FEED   update_feed_url  kDefaultUpdateFeed
//   docsUrl        DESKHAND_DOCS_URL      docs_url         kDefaultDocsUrl
//   legalUrl       DESKHAND_LEGAL_URL     legal_url        kDefaultLegalUrl
//   sessionFile    DESKHAND_SESSION_FILE  session_file     none: where to keep the session
//                                                          (owner-only) when no keychain
//                                                          is available
//   keepRunningOnClose DESKHAND_KEEP_RUNNING keep_running_on_close  none: asked at the first
//                                                          close while signed in ("1"/"true"
//                                                          or "0"/"false")
//   notifications  DESKHAND_NOTIFICATIONS notifications    on
struct Settings {
    static constexpr const char* kDefaultRelayHost = "relay.talvo.app";
    static constexpr const char* kDefaultUpdateFeed =
        "https://updates.talvo.app/deskhand/appcast.xml";
    static constexpr const char* kDefaultDocsUrl = "https://talvo.app/deskhand/docs";
    static constexpr const char* kDefaultLegalUrl = "https://talvo.app/legal";

    std::string relayHost = kDefaultRelayHost;
    std::string updateFeedUrl = kDefaultUpdateFeed;
    std::string docsUrl = kDefaultDocsUrl;
    std::string legalUrl = kDefaultLegalUrl;
    std::optional<std::string> sessionFile;
    // Whether closing the window leaves Deskhand running in the tray; none until asked.
    std::optional<bool> keepRunningOnClose;
    bool notifications = true;

    static Settings load();
    // Keeps the answer to "keep running when the window is closed?" in the preferences store.
    static void storeKeepRunningOnClose(bool keep);
};

}  // namespace deskhand
