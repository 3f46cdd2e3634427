// A desktop panel of the test's own on the session bus, as a tray host sees Deskhand: the
// StatusNotifierWatcher (with a host registered, so Qt takes the StatusNotifierItem path), the
// freedesktop notification service, and a reader of the registered item's properties and menu
// (com.canonical.dbusmenu), which it drives as a panel does.
#pragma once

#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>
#include <vector>

namespace deskhand::e2e {

class FakeWatcher : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

public:
    // Takes the watcher's name and object on the session bus; false when that failed.
    bool install();
    // Whether a tray host is there (a panel runs): without one, Qt sees no system tray.
    bool hostRegistered() const { return hostPresent; }
    bool hostPresent = true;
    int protocolVersion() const { return 0; }
    QStringList items() const { return m_items; }
    // "SERVICE PATH" of each item that registered, in order.
    const QStringList& registrations() const { return m_items; }

public slots:
    void RegisterStatusNotifierItem(const QString& serviceOrPath);
    void RegisterStatusNotifierHost(const QString& service);

signals:
    void StatusNotifierItemRegistered(const QString& item);
    void StatusNotifierItemUnregistered(const QString& item);
    void StatusNotifierHostRegistered();

private:
    QStringList m_items;
};

class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    bool install();
    struct Shown {
        QString summary, body;
    };
    std::vector<Shown> shown;

public slots:
    uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints,
                int timeout);
    QStringList GetCapabilities();
    void CloseNotification(uint id);
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion);

signals:
    void NotificationClosed(uint id, uint reason);
    void ActionInvoked(uint id, const QString& action);

private:
    uint m_next = 1;
};

struct MenuEntry {
    int id = 0;
    QString label;  // without mnemonic marks
    bool enabled = true, visible = true, checkable = false, checked = false;
};

// One registered StatusNotifierItem, read over the bus.
class TrayItem {
public:
    explicit TrayItem(const QString& registration);  // "SERVICE PATH"
    QString status() const;
    QString toolTip() const;  // the tooltip's title and text
    // Every image of IconPixmap (width, height and ARGB data), as one byte string.
    QByteArray iconPixmaps() const;
    std::vector<QSize> iconSizes() const;
    // The menu's top-level entries (com.canonical.dbusmenu GetLayout).
    std::vector<MenuEntry> menu() const;
    std::optional<MenuEntry> entry(const QString& label) const;
    // Sends the "clicked" event to the entry of that label, as a panel does.
    bool click(const QString& label) const;
    // The item's Activate (a click on the icon).
    bool activate() const;

private:
    QString m_service, m_path;
};

}  // namespace deskhand::e2e
