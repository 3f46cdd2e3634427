// The real URL opener, over the system's hand-over, against applications in private XDG
// directories.
#include "core/platform/url_opener.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include "tests/support/event_loop.h"

namespace deskhand {
namespace {

// Private XDG directories with one application, a recorder that writes each URL it is given to
// a file, made the default for the scheme "x-deskhand-test" and for folders. Set up before
// anything in the process asks GIO for a directory (it keeps the first answer).
class DesktopUrlOpenerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root = new QTemporaryDir();
        ASSERT_TRUE(root->isValid());
        const QDir dir(root->path());
        ASSERT_TRUE(dir.mkpath("data/applications") && dir.mkpath("config"));
        const QString script = dir.filePath("record-url");
        writeFile(script, "#!/bin/sh\nfor u in \"$@\"; do printf '%s\\n' \"$u\" >> '" +
                              dir.filePath("urls.log") + "'; done\n");
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        writeFile(dir.filePath("data/applications/deskhand-test-recorder.desktop"),
                  "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + script +
                      " %u\nMimeType=x-scheme-handler/x-deskhand-test;inode/directory;\n"
                      "NoDisplay=true\n");
        writeFile(dir.filePath("config/mimeapps.list"),
                  "[Default Applications]\n"
                  "x-scheme-handler/x-deskhand-test=deskhand-test-recorder.desktop\n"
                  "inode/directory=deskhand-test-recorder.desktop\n");
        qputenv("XDG_DATA_HOME", dir.filePath("data").toUtf8());
        qputenv("XDG_CONFIG_HOME", dir.filePath("config").toUtf8());
    }
    static void TearDownTestSuite() {
        delete root;
        root = nullptr;
    }
    static void writeFile(const QString& path, const QString& text) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
    }
    // The URLs the recorder has been given so far.
    static QStringList recorded() {
        QFile file(QDir(root->path()).filePath("urls.log"));
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    static QTemporaryDir* root;
};
QTemporaryDir* DesktopUrlOpenerTest::root = nullptr;

// True only when an application was started for the URL: a scheme nobody handles is refused,
// in both modes, and one the recorder handles reaches it.
TEST_F(DesktopUrlOpenerTest, SucceedsOnlyWhenAnApplicationTookTheUrl) {
    DesktopUrlOpener opener;
    EXPECT_FALSE(
        opener.openUrl(QUrl("x-deskhand-nobody://thing"), UrlOpenMode::ExternalApplication));
    EXPECT_FALSE(opener.openUrl(QUrl("x-deskhand-nobody://thing"), UrlOpenMode::PlatformDefault));

    const QUrl url("x-deskhand-test://open/thing?x=1");
    EXPECT_TRUE(opener.openUrl(url, UrlOpenMode::ExternalApplication));
    ASSERT_TRUE(testing::waitUntil([] { return !recorded().isEmpty(); }));
    EXPECT_EQ(recorded(), QStringList{url.toString()});

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    EXPECT_TRUE(opener.openUrl(QUrl::fromLocalFile(folder.path()), UrlOpenMode::PlatformDefault));
    ASSERT_TRUE(testing::waitUntil([] { return recorded().size() == 2; }));
    EXPECT_TRUE(recorded().last().endsWith(QFileInfo(folder.path()).fileName()))
        << recorded().last().toStdString();
}

TEST_F(DesktopUrlOpenerTest, RefusesWhatIsNoUrl) {
    DesktopUrlOpener opener;
    EXPECT_FALSE(opener.openUrl(QUrl(), UrlOpenMode::ExternalApplication));
    EXPECT_FALSE(opener.openUrl(QUrl("relative/path"), UrlOpenMode::PlatformDefault));
    EXPECT_FALSE(opener.canOpenUrl(QUrl("relative/path")));
    EXPECT_FALSE(opener.canOpenUrl(QUrl("http://exa mple.com", QUrl::StrictMode)));
    EXPECT_TRUE(opener.canOpenUrl(QUrl("https://example.com")));
}

TEST_F(DesktopUrlOpenerTest, LocalFilesMustExist) {
    DesktopUrlOpener opener;
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    EXPECT_TRUE(opener.canOpenUrl(QUrl::fromLocalFile(file.fileName())));
    EXPECT_FALSE(opener.canOpenUrl(QUrl::fromLocalFile(file.fileName() + ".missing")));
}

TEST_F(DesktopUrlOpenerTest, InstanceCanBeReplaced) {
    DesktopUrlOpener replacement;
    UrlOpener* original = &UrlOpener::instance();
    UrlOpener::setInstance(&replacement);
    EXPECT_EQ(&UrlOpener::instance(), &replacement);
    UrlOpener::setInstance(nullptr);
    EXPECT_EQ(&UrlOpener::instance(), original);
}

}  // namespace
}  // namespace deskhand
