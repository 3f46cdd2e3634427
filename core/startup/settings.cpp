#include "core/startup/settings.h"

#include <QSettings>
#include <QString>
#include <cstdlib>

namespace deskhand {

namespace {

// The environment wins over the preferences store; empty values count as unset.
std::optional<std::string> lookup(const QSettings& preferences, const char* envName,
                                  const char* key) {
    if (const char* env = std::getenv(envName); env && *env)
        return std::string(env);
    const QString stored = preferences.value(QString::fromLatin1(key)).toString().trimmed();
    if (!stored.isEmpty())
        return stored.toStdString();
    return std::nullopt;
}

}  // namespace

Settings Settings::load() {
    const QSettings preferences;
    Settings s;
    if (auto v = lookup(preferences, "DESKHAND_RELAY_HOST", "relay_host"))
        s.relayHost = *v;
    if (auto v = lookup(preferences, "DESKHAND_UPDATE_FEED", "update_feed_url"))
        s.updateFeedUrl = *v;
    if (auto v = lookup(preferences, "DESKHAND_DOCS_URL", "docs_url"))
        s.docsUrl = *v;
    if (auto v = lookup(preferences, "DESKHAND_LEGAL_URL", "legal_url"))
        s.legalUrl = *v;
    s.sessionFile = lookup(preferences, "DESKHAND_SESSION_FILE", "session_file");
    return s;
}

}  // namespace deskhand
