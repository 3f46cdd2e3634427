/*
 * Turns the account and link inputs into one tray state with its status line, and that state into
 * an icon. trayStatus is a chain of tests in which the first match wins, so their order is the
 * priority. trayIcon builds its resource paths from trayIconName, which gives several states the
 * same picture.
 */
#include "core/startup/tray_status.h"

namespace deskhand {

TrayStatus trayStatus(const TrayInputs& in) {
    using Account = TrayInputs::Account;
    switch (in.account) {
        case Account::Starting:
            return {TrayState::Starting, QStringLiteral("Deskhand is starting…")};
        case Account::SignedOut:
            return {TrayState::SignedOut, QStringLiteral("Signed out")};
        case Account::Offline:
            return {TrayState::Offline, QStringLiteral("Can't reach the Relay service")};
        case Account::SignedIn:
            break;
    }
    // Pausing outranks the link: the line reads as paused even while a keypad is connected.
    if (in.paused)
        return {TrayState::Paused, QStringLiteral("Paused: keypad commands are refused")};
    if (in.connected && in.keypad)
        return {TrayState::Connected,
                QStringLiteral("Connected to %1").arg(QString::fromStdString(*in.keypad))};
    if (in.connected)
        return {TrayState::NoKeypad, QStringLiteral("Waiting for a keypad")};
    if (in.linkError)
        return {TrayState::Offline, QStringLiteral("Can't reach the Relay service")};
    return {TrayState::Connecting, QStringLiteral("Connecting…")};
}

const char* trayIconName(TrayState state) {
    switch (state) {
        case TrayState::SignedOut:
            return "signed_out";
        case TrayState::Starting:
        case TrayState::Connecting:
        case TrayState::NoKeypad:
            return "connecting";
        case TrayState::Connected:
            return "connected";
        case TrayState::Offline:
            return "offline";
        case TrayState::Paused:
            return "paused";
    }
    // Reached only by a value outside the enumerators; with no default case, compilers can warn
    // when a new state is not handled.
    return "signed_out";
}

QIcon trayIcon(TrayState state) {
    QIcon icon;
    // These are the sizes render_tray_icons draws, so a size added here needs its PNG drawn there
    // too.
    for (const int size : {16, 22, 24, 32, 44, 48}) {
        icon.addFile(QStringLiteral(":/deskhand/tray/%1-%2.png")
                         .arg(QString::fromLatin1(trayIconName(state)))
                         .arg(size),
                     QSize(size, size));
    }
    return icon;
}

}  // namespace deskhand
