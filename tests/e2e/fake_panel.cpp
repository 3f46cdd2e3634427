#include "tests/e2e/fake_panel.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QSize>

namespace deskhand::e2e {

namespace {

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";

QDBusArgument argumentOf(const QVariant& value) {
    if (value.canConvert<QDBusVariant>())
        return argumentOf(value.value<QDBusVariant>().variant());
    return value.value<QDBusArgument>();
}

QVariant property(const QString& service, const QString& path, const char* name) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        service, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << QString::fromLatin1(kItemInterface) << QString::fromLatin1(name);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 10'000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().first().value<QDBusVariant>().variant();
}

struct Pixmap {
    int width = 0, height = 0;
    QByteArray data;
};

std::vector<Pixmap> readPixmaps(const QDBusArgument& arg) {
    std::vector<Pixmap> out;
    arg.beginArray();
    while (!arg.atEnd()) {
        Pixmap p;
        arg.beginStructure();
        arg >> p.width >> p.height >> p.data;
        arg.endStructure();
        out.push_back(p);
    }
    arg.endArray();
    return out;
}

void readLayout(const QDBusArgument& arg, std::vector<MenuEntry>& out, int depth) {
    int id = 0;
    QVariantMap props;
    arg.beginStructure();
    arg >> id;
    arg >> props;
    arg.beginArray();
    std::vector<QDBusVariant> children;
    while (!arg.atEnd()) {
        QDBusVariant child;
        arg >> child;
        children.push_back(child);
    }
    arg.endArray();
    arg.endStructure();
    if (depth == 1) {
        MenuEntry e;
        e.id = id;
        e.label = props.value(QStringLiteral("label")).toString().remove(u'_');
        e.enabled = props.value(QStringLiteral("enabled"), true).toBool();
        e.visible = props.value(QStringLiteral("visible"), true).toBool();
        e.checkable = props.value(QStringLiteral("toggle-type")).toString() == u"checkmark";
        e.checked = props.value(QStringLiteral("toggle-state"), 0).toInt() == 1;
        out.push_back(e);
    }
    if (depth == 0) {
        for (const QDBusVariant& child : children)
            readLayout(argumentOf(child.variant()), out, depth + 1);
    }
}

}  // namespace

bool FakeWatcher::install() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), this,
                              QDBusConnection::ExportAllSlots |
                                  QDBusConnection::ExportAllProperties |
                                  QDBusConnection::ExportAllSignals) &&
           bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
}

void FakeWatcher::RegisterStatusNotifierItem(const QString& serviceOrPath) {
    // An item names its service (its path is then the usual one), or only its path.
    const QString item = serviceOrPath.startsWith(u'/')
                             ? message().service() + u' ' + serviceOrPath
                             : serviceOrPath + QStringLiteral(" /StatusNotifierItem");
    m_items.append(item);
    emit StatusNotifierItemRegistered(item);
}

void FakeWatcher::RegisterStatusNotifierHost(const QString&) {}

bool FakeNotifications::install() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.registerObject(
               QStringLiteral("/org/freedesktop/Notifications"), this,
               QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) &&
           bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
}

uint FakeNotifications::Notify(const QString&, uint, const QString&, const QString& summary,
                               const QString& body, const QStringList&, const QVariantMap&, int) {
    shown.push_back({summary, body});
    return m_next++;
}

QStringList FakeNotifications::GetCapabilities() {
    return {QStringLiteral("body")};
}

void FakeNotifications::CloseNotification(uint) {}

QString FakeNotifications::GetServerInformation(QString& vendor, QString& version,
                                                QString& specVersion) {
    vendor = QStringLiteral("Deskhand tests");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("fake-notifications");
}

TrayItem::TrayItem(const QString& registration) {
    const QStringList parts = registration.split(u' ');
    m_service = parts.value(0);
    m_path = parts.value(1);
}

QString TrayItem::status() const {
    return property(m_service, m_path, "Status").toString();
}

QString TrayItem::toolTip() const {
    const QDBusArgument arg = argumentOf(property(m_service, m_path, "ToolTip"));
    if (arg.currentType() == QDBusArgument::UnknownType)
        return {};
    QString icon, title, text;
    arg.beginStructure();
    arg >> icon;
    readPixmaps(arg);
    arg >> title >> text;
    arg.endStructure();
    return text.isEmpty() ? title : title + u'\n' + text;
}

QByteArray TrayItem::iconPixmaps() const {
    const QDBusArgument arg = argumentOf(property(m_service, m_path, "IconPixmap"));
    QByteArray all;
    if (arg.currentType() == QDBusArgument::UnknownType)
        return all;
    for (const Pixmap& p : readPixmaps(arg))
        all += QByteArray::number(p.width) + 'x' + QByteArray::number(p.height) + ':' + p.data;
    return all;
}

std::vector<QSize> TrayItem::iconSizes() const {
    std::vector<QSize> sizes;
    const QDBusArgument arg = argumentOf(property(m_service, m_path, "IconPixmap"));
    if (arg.currentType() == QDBusArgument::UnknownType)
        return sizes;
    for (const Pixmap& p : readPixmaps(arg))
        sizes.emplace_back(p.width, p.height);
    return sizes;
}

std::vector<MenuEntry> TrayItem::menu() const {
    std::vector<MenuEntry> entries;
    const QVariant menuPath = property(m_service, m_path, "Menu");
    const QString path = menuPath.value<QDBusObjectPath>().path();
    if (path.isEmpty())
        return entries;
    QDBusMessage call = QDBusMessage::createMethodCall(
        m_service, path, QString::fromLatin1(kMenuInterface), QStringLiteral("GetLayout"));
    call << 0 << -1 << QStringList();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 10'000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2)
        return entries;
    readLayout(argumentOf(reply.arguments().at(1)), entries, 0);
    return entries;
}

std::optional<MenuEntry> TrayItem::entry(const QString& label) const {
    for (const MenuEntry& e : menu()) {
        if (e.label == label)
            return e;
    }
    return std::nullopt;
}

bool TrayItem::click(const QString& label) const {
    const auto found = entry(label);
    if (!found)
        return false;
    const QString path = property(m_service, m_path, "Menu").value<QDBusObjectPath>().path();
    QDBusMessage call = QDBusMessage::createMethodCall(
        m_service, path, QString::fromLatin1(kMenuInterface), QStringLiteral("Event"));
    call << found->id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0))
         << uint(0);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 10'000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

bool TrayItem::activate() const {
    QDBusMessage call = QDBusMessage::createMethodCall(
        m_service, m_path, QString::fromLatin1(kItemInterface), QStringLiteral("Activate"));
    call << 0 << 0;
    return QDBusConnection::sessionBus().call(call, QDBus::Block, 10'000).type() ==
           QDBusMessage::ReplyMessage;
}

}  // namespace deskhand::e2e
