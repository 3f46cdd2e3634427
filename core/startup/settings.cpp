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

// "1", "true", "yes", "on" or "0", "false", "no", "off", in any case; anything else is unset.
std::optional<bool> flag(const std::optional<std::string>& text) {
    if (!text)
        return std::nullopt;
    const QString value = QString::fromStdString(*text).trimmed().toLower();
    if (value == u"1" || value == u"true" || value == u"yes" || value == u"on")
        return true;
    if (value == u"0" || value == u"false" || value == u"no" || value == u"off")
        return false;
    return std::nullopt;
}

constexpr const char* kKeepRunningKey = "keep_running_on_close";

}  // namespace

void Settings::storeKeepRunningOnClose(bool keep) {
    QSettings preferences;
    preferences.setValue(QString::fromLatin1(kKeepRunningKey),
                         keep ? QStringLiteral("true") : QStringLiteral("false"));
    preferences.sync();
}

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
    s.keepRunningOnClose = flag(lookup(preferences, "DESKHAND_KEEP_RUNNING", kKeepRunningKey));
    s.notifications =
        flag(lookup(preferences, "DESKHAND_NOTIFICATIONS", "notifications")).value_or(true);
    return s;
}

}  // namespace deskhand
