// The real URL opener, through Qt's desktop services.
#include "core/platform/url_opener.h"

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QObject>
#include <QTemporaryFile>

namespace deskhand {
namespace {

class UrlSink : public QObject {
    Q_OBJECT
public slots:
    void handle(const QUrl& url) { urls.push_back(url); }

public:
    std::vector<QUrl> urls;
};

TEST(DesktopUrlOpenerTest, HandsTheUrlToTheHandlerForItsScheme) {
    UrlSink sink;
    QDesktopServices::setUrlHandler("deskhand-test", &sink, "handle");
    DesktopUrlOpener opener;
    const QUrl url("deskhand-test://open/thing?x=1");
    EXPECT_TRUE(opener.openUrl(url, UrlOpenMode::PlatformDefault));
    QDesktopServices::unsetUrlHandler("deskhand-test");
    ASSERT_EQ(sink.urls.size(), 1u);
    EXPECT_EQ(sink.urls[0], url);
}

TEST(DesktopUrlOpenerTest, RefusesWhatIsNoUrl) {
    DesktopUrlOpener opener;
    EXPECT_FALSE(opener.openUrl(QUrl(), UrlOpenMode::ExternalApplication));
    EXPECT_FALSE(opener.openUrl(QUrl("relative/path"), UrlOpenMode::PlatformDefault));
    EXPECT_FALSE(opener.canOpenUrl(QUrl("relative/path")));
    EXPECT_FALSE(opener.canOpenUrl(QUrl("http://exa mple.com", QUrl::StrictMode)));
    EXPECT_TRUE(opener.canOpenUrl(QUrl("https://example.com")));
}

TEST(DesktopUrlOpenerTest, LocalFilesMustExist) {
    DesktopUrlOpener opener;
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    EXPECT_TRUE(opener.canOpenUrl(QUrl::fromLocalFile(file.fileName())));
    EXPECT_FALSE(opener.canOpenUrl(QUrl::fromLocalFile(file.fileName() + ".missing")));
}

TEST(DesktopUrlOpenerTest, InstanceCanBeReplaced) {
    DesktopUrlOpener replacement;
    UrlOpener* original = &UrlOpener::instance();
    UrlOpener::setInstance(&replacement);
    EXPECT_EQ(&UrlOpener::instance(), &replacement);
    UrlOpener::setInstance(nullptr);
    EXPECT_EQ(&UrlOpener::instance(), original);
}

}  // namespace
}  // namespace deskhand

#include "url_opener_test.moc"
