/*
 * Fetches an appcast feed, picks the highest version it lists and compares that with the running
 * one. Manual and scheduled checks both go through startCheck(), which either fails at once or
 * sends a request whose finished handler parses the reply; each result then passes through
 * finishCheck(), which logs and stores it. Nothing waits for the network, so callers read the
 * result later from lastOutcome(). The feed URL has to be set before a check starts.
 */
#include "core/platform/updater.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <QVersionNumber>
#include <QXmlStreamReader>

#include "core/platform/logs.h"

namespace deskhand {

namespace {
// Not owned: whoever installs an override keeps it alive until it is replaced or reset to nullptr.
Updater* g_override = nullptr;
constexpr int kTransferTimeoutMs = 30'000;
}  // namespace

Updater& Updater::instance() {
    if (g_override)
        return *g_override;
    static auto* updater = new Updater();  // lives until the process exits
    return *updater;
}

void Updater::setInstance(Updater* updater) {
    g_override = updater;
}

Updater::Updater() = default;
Updater::~Updater() = default;

std::string Updater::currentVersion() const {
    if (!m_currentVersion.empty())
        return m_currentVersion;
    const QString app = QCoreApplication::applicationVersion();
    // With "0" as the fallback, a feed version such as 1.0 counts as newer when the application
    // has no version set.
    return app.isEmpty() ? std::string("0") : app.toStdString();
}

Task<> Updater::setFeedURL(std::string url) {
    m_feedUrl = std::move(url);
    co_return;
}

Task<> Updater::checkForUpdates(bool inBackground) {
    // Nothing is awaited, so the task completes while the request may still be running.
    startCheck(inBackground);
    co_return;
}

Task<> Updater::setScheduledCheckInterval(int seconds) {
    m_intervalSeconds = seconds;
    // Dropped before the test below, so 0 or a negative interval stops the running schedule, and a
    // new timer never runs beside the old one.
    m_scheduled.reset();
    if (seconds > 0) {
        auto& scheduler = Scheduler::instance();
        // The updater outlives the timer: the timer is cancelled when it is replaced or the
        // updater is destroyed.
        m_scheduled = ScopedTimer(scheduler, scheduler.periodic(std::chrono::seconds(seconds),
                                                                [this] { startCheck(true); }));
    }
    co_return;
}

void Updater::startCheck(bool inBackground) {
    ++m_started;
    const QUrl url(QString::fromStdString(m_feedUrl));
    if (m_feedUrl.empty() || !url.isValid()) {
        finishCheck(Outcome{Outcome::Kind::Failed, {}, "no valid update feed is set"});
        return;
    }
    if (!m_network)
        m_network = std::make_unique<QNetworkAccessManager>();
    QNetworkRequest request(url);
    // A stalled transfer is aborted after 30 seconds and reaches the handler as an error, so the
    // check still finishes.
    request.setTransferTimeout(kTransferTimeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    consolelog::write(std::string(inBackground ? "Checking for updates in the background: "
                                               : "Checking for updates: ") +
                      url.toDisplayString().toStdString());
    QNetworkReply* reply = m_network->get(request);
    // The manager is the context: when the updater (and with it the manager) goes, so does
    // the connection.
    QObject::connect(reply, &QNetworkReply::finished, m_network.get(), [this, reply] {
        // The reply is still emitting its signal here, so its deletion is left to the event loop;
        // it stays readable for the rest of the handler.
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError) {
            finishCheck(Outcome{Outcome::Kind::Failed, {}, reply->errorString().toStdString()});
            return;
        }
        const auto newest = newestVersionInFeed(reply->readAll());
        if (!newest) {
            finishCheck(Outcome{Outcome::Kind::Failed, {}, "the feed lists no version"});
            return;
        }
        // Equal and older feed versions both give UpToDate: a feed at 1.2 with 1.3 running offers
        // nothing.
        const bool newer = compareVersions(*newest, currentVersion()) > 0;
        finishCheck(
            Outcome{newer ? Outcome::Kind::Available : Outcome::Kind::UpToDate, *newest, {}});
    });
}

void Updater::finishCheck(Outcome outcome) {
    ++m_finished;
    switch (outcome.kind) {
        case Outcome::Kind::Available:
            consolelog::write("Update available: version " + outcome.version + " (running " +
                              currentVersion() + ")");
            break;
        case Outcome::Kind::UpToDate:
            consolelog::write("No update available: version " + currentVersion() +
                              " is up to date");
            break;
        case Outcome::Kind::Failed:
            consolelog::write("Update check failed: " + outcome.error);
            break;
    }
    m_lastOutcome = std::move(outcome);
}

// Each item puts forward one candidate when it closes, and the highest wins whatever the order in
// the feed.
std::optional<std::string> Updater::newestVersionInFeed(const QByteArray& feed) {
    QXmlStreamReader xml(feed);
    std::optional<std::string> newest;
    auto consider = [&newest](const QString& candidate) {
        const QString v = candidate.trimmed();
        // Text with no leading number, such as "beta", parses to a null version and is skipped.
        if (v.isEmpty() || QVersionNumber::fromString(v).isNull())
            return;
        if (!newest || compareVersions(v.toStdString(), *newest) > 0)
            newest = v.toStdString();
    };
    bool inItem = false;
    QString itemShort, itemVersion;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            // name() leaves out the namespace prefix, so sparkle:version is matched as plain
            // "version".
            const auto name = xml.name();
            if (name == u"item") {
                inItem = true;
                itemShort.clear();
                itemVersion.clear();
            } else if (inItem && name == u"enclosure") {
                for (const auto& attr : xml.attributes()) {
                    if (attr.name() == u"shortVersionString")
                        itemShort = attr.value().toString();
                    else if (attr.name() == u"version")
                        itemVersion = attr.value().toString();
                }
            } else if (inItem && name == u"shortVersionString") {
                // readElementText() also consumes the closing tag, so the loop carries on after
                // this element.
                itemShort = xml.readElementText();
            } else if (inItem && name == u"version") {
                itemVersion = xml.readElementText();
            }
        } else if (token == QXmlStreamReader::EndElement && xml.name() == u"item") {
            inItem = false;
            // An item with short version 2.1 and version 2100 puts 2.1 forward; 2100 would count
            // only without the short one.
            consider(itemShort.isEmpty() ? itemVersion : itemShort);
        }
    }
    // A feed cut off midway gives none, even if complete items were read before the error.
    if (xml.hasError())
        return std::nullopt;
    return newest;
}

// Parts compare as numbers, so 1.10 is above 1.9. A suffix is ignored: 2.0-beta equals 2.0.
int Updater::compareVersions(const std::string& a, const std::string& b) {
    // "1.0" and "1.0.0" are the same version.
    const auto left = QVersionNumber::fromString(QString::fromStdString(a)).normalized();
    const auto right = QVersionNumber::fromString(QString::fromStdString(b)).normalized();
    return QVersionNumber::compare(left, right);
}

}  // namespace deskhand
