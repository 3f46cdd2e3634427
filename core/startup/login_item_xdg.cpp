// The login item of freedesktop systems: an autostart entry in the user's autostart folder
// ($XDG_CONFIG_HOME/autostart, ~/.config/autostart by default) that starts this executable
// with --hidden. The entry is the template assets/linux/deskhand-autostart.desktop with its
// Exec line naming the running executable.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

#include "core/startup/login_item.h"

namespace deskhand {

namespace {

// A path as one argument of a desktop entry's Exec key: quoted, with the characters the
// Desktop Entry format reserves inside quotes escaped (and a backslash doubled for the string
// level).
QString execArgument(const QString& path) {
    QString quoted;
    for (const QChar c : path) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += QStringLiteral("\\\\");
        quoted += c;
    }
    // "%" introduces a field code.
    quoted.replace(QStringLiteral("%"), QStringLiteral("%%"));
    return QStringLiteral("\"%1\"").arg(quoted);
}

class XdgAutostart final : public LoginItem {
public:
    bool isSupported() const override { return !folder().isEmpty(); }

    bool isEnabled() const override { return QFile::exists(entryPath()); }

    std::string setEnabled(bool enabled) override {
        const QString path = entryPath();
        if (!enabled) {
            if (QFile::exists(path) && !QFile::remove(path))
                return (QStringLiteral("Could not remove %1").arg(path)).toStdString();
            return {};
        }
        if (!QDir().mkpath(folder()))
            return (QStringLiteral("Could not create %1").arg(folder())).toStdString();
        QFile templateFile(QStringLiteral(":/deskhand/deskhand-autostart.desktop"));
        if (!templateFile.open(QIODevice::ReadOnly))
            return (QStringLiteral("The autostart template is missing")).toStdString();
        QStringList lines = QString::fromUtf8(templateFile.readAll()).split(u'\n');
        for (QString& line : lines) {
            if (line.startsWith(QStringLiteral("Exec=")))
                line = QStringLiteral("Exec=%1 --hidden")
                           .arg(execArgument(QCoreApplication::applicationFilePath()));
        }
        QSaveFile entry(path);
        if (!entry.open(QIODevice::WriteOnly) || entry.write(lines.join(u'\n').toUtf8()) < 0 ||
            !entry.commit())
            return (QStringLiteral("Could not write %1").arg(path)).toStdString();
        return {};
    }

private:
    static QString folder() {
        const QString config =
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        return config.isEmpty() ? QString() : config + QStringLiteral("/autostart");
    }
    static QString entryPath() { return folder() + QStringLiteral("/deskhand.desktop"); }
};

}  // namespace

std::unique_ptr<LoginItem> makeLoginItem() {
    return std::make_unique<XdgAutostart>();
}

}  // namespace deskhand
