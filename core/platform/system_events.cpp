#include "core/platform/system_events.h"

#include <QCoreApplication>

#include "core/platform/system/sleep_source.h"

namespace deskhand {

const char* describeSystemEvent(SystemEvent event) {
    switch (event) {
        case SystemEvent::NetworkReachable:
            return "the network is reachable again";
        case SystemEvent::Woke:
            return "the computer woke from sleep";
    }
    return "a system event";
}

bool ReachabilityWatch::update(Reachability reachability) {
    const bool wasKnown = m_known;
    const Reachability last = m_last;
    m_known = true;
    m_last = reachability;
    return wasKnown && reachability == Reachability::Online && last != Reachability::Online;
}

SystemEvents::SystemEvents() = default;
SystemEvents::~SystemEvents() = default;

void SystemEvents::startSystemSources() {
    if (m_started || !QCoreApplication::instance()) {
        return;
    }
    m_started = true;

    // Reachability: whatever backend this Qt offers (NetworkManager on Linux, the system's own
    // on macOS); without one the program simply hears nothing of the network.
    if (QNetworkInformation::loadDefaultBackend()) {
        if (auto* info = QNetworkInformation::instance()) {
            m_reachability.update(info->reachability());
            QObject::connect(info, &QNetworkInformation::reachabilityChanged, &m_context,
                             [this](QNetworkInformation::Reachability reachability) {
                                 if (m_reachability.update(reachability)) {
                                     publish(SystemEvent::NetworkReachable);
                                 }
                             });
            // Another network while online (Wi-Fi to Ethernet, another access point): the old
            // connections are gone as surely as after an outage.
            QObject::connect(
                info, &QNetworkInformation::transportMediumChanged, &m_context,
                [this, info](QNetworkInformation::TransportMedium) {
                    if (info->reachability() == QNetworkInformation::Reachability::Online) {
                        publish(SystemEvent::NetworkReachable);
                    }
                });
        }
    }

    m_sleep = createSleepSource([this] { publish(SystemEvent::Woke); });
}

SystemEvents& SystemEvents::instance() {
    // Lives until the process exits: sources may report until the very end.
    static auto* events = new SystemEvents();
    events->startSystemSources();
    return *events;
}

}  // namespace deskhand
