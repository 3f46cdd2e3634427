// The real Deskhand program: under Xvfb against the local Relay service its window shows
// something and closing it ends the process with 0; without a usable application core it says
// which file is wrong and exits non-zero.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/event_loop.h"
#include "tests/support/local_relay.h"
#include "tests/support/x_session.h"

namespace deskhand::testing {
namespace {

using xsession::XServer;

constexpr int kCoreUnusable = 3;

QProcessEnvironment programEnvironment(const QTemporaryDir& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    // No update feed reachable from here, and no session bus: the program copes with both.
    env.insert(QStringLiteral("DESKHAND_UPDATE_FEED"),
               QStringLiteral("http://127.0.0.1:9/appcast.xml"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    // libxkbcommon-x11 (under Qt's xcb platform) reads keymap names with strndup from buffers
    // that are not NUL-terminated but long enough, which strict string checks flag.
    QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    asan.replace(QStringLiteral("strict_string_checks=1"),
                 QStringLiteral("strict_string_checks=0"));
    if (!asan.isEmpty())
        env.insert(QStringLiteral("ASAN_OPTIONS"), asan);
    return env;
}

TEST(DeskhandProcessTest, ShowsAWindowThatIsNotBlankAndQuitsWithZeroWhenItIsClosed) {
    LocalRelay relay;
    XServer x;
    ASSERT_TRUE(x.start({.screen = "1024x768x24", .windowManager = false})) << "Xvfb did not start";
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());

    QProcess deskhand;
    QProcessEnvironment env = programEnvironment(home);
    env.insert(QStringLiteral("DISPLAY"), QString::fromStdString(x.name()));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DESKHAND_RELAY_HOST"), QString::fromStdString(relay.address()));
    env.insert(QStringLiteral("GRPC_DEFAULT_SSL_ROOTS_FILE_PATH"),
               QString::fromStdString(relay.caPath()));
    deskhand.setProcessEnvironment(env);
    deskhand.setProcessChannelMode(QProcess::SeparateChannels);
    deskhand.start(QStringLiteral(DESKHAND_EXECUTABLE), QStringList());
    ASSERT_TRUE(deskhand.waitForStarted());

    std::optional<unsigned long> window;
    ASSERT_TRUE(waitUntil([&] {
        window = x.findWindowNamed("Deskhand");
        return window && x.pixelsOffBackground(*window) > 100;
    })) << "no Deskhand window with content; output:\n"
        << deskhand.readAllStandardError().toStdString();
    EXPECT_EQ(deskhand.state(), QProcess::Running);

    x.closeWindow(*window);
    ASSERT_TRUE(waitUntil([&] { return deskhand.state() == QProcess::NotRunning; }))
        << "closing the window did not end the program";
    const std::string output = deskhand.readAllStandardError().toStdString();
    EXPECT_EQ(deskhand.exitStatus(), QProcess::NormalExit) << output;
    EXPECT_EQ(deskhand.exitCode(), 0) << output;
    EXPECT_NE(output.find("Host bridge backend: X11 (display " + x.name() + ")"), std::string::npos)
        << output;
}

// --help and --version answer without a display (a manual page is made from --help on a build
// machine); a wrong option is refused with status 2.
TEST(DeskhandProcessTest, HelpAndVersionNeedNoDisplayAndAWrongOptionIsRefused) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    struct Run {
        QStringList arguments;
        int status;
        std::string outHas;
        std::string errHas;
    };
    const std::vector<Run> runs{
        {{QStringLiteral("--version")}, 0, "Deskhand " DESKHAND_VERSION "\n", ""},
        {{QStringLiteral("--help")}, 0, "--hidden", ""},
        {{QStringLiteral("--no-such-option")}, 2, "", "Unknown option 'no-such-option'"},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.arguments.join(' ').toStdString());
        QProcess deskhand;
        QProcessEnvironment env = programEnvironment(home);
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // The bad option is only found once the Qt application exists.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"),
                   run.status == 0 ? QStringLiteral("xcb") : QStringLiteral("offscreen"));
        deskhand.setProcessEnvironment(env);
        deskhand.start(QStringLiteral(DESKHAND_EXECUTABLE), run.arguments);
        ASSERT_TRUE(deskhand.waitForFinished(60000));
        const std::string out = deskhand.readAllStandardOutput().toStdString();
        const std::string err = deskhand.readAllStandardError().toStdString();
        EXPECT_EQ(deskhand.exitStatus(), QProcess::NormalExit) << err;
        EXPECT_EQ(deskhand.exitCode(), run.status) << out << err;
        if (!run.outHas.empty()) {
            EXPECT_NE(out.find(run.outHas), std::string::npos) << out;
        }
        if (!run.errHas.empty()) {
            EXPECT_NE(err.find(run.errHas), std::string::npos) << err;
        }
        EXPECT_EQ(err.find("Host bridge backend"), std::string::npos) << "nothing was started";
    }
}

struct BrokenCore {
    const char* name;
    // Writes what stands in place of the core; nothing means it is missing.
    std::function<void(const QString& path)> make;
    std::string expected;  // after "the application core <path> "
};

TEST(DeskhandProcessTest, AMissingOrBrokenCoreNamesTheFileAndExitsNonZero) {
    const std::vector<BrokenCore> cases{
        {"missing", nullptr, "is missing."},
        {"not a library",
         [](const QString& path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write("this is not a shared library\n");
         },
         "could not be loaded"},
        {"no entry point",
         [](const QString& path) {
             ASSERT_TRUE(QFile::copy(QStringLiteral(DESKHAND_TOOLKIT_LIBRARY), path));
         },
         "has no entry point deskhand_app_main"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The program alone in a folder of its own, so its core is looked for there.
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString program = folder.filePath(QStringLiteral("Deskhand"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(DESKHAND_EXECUTABLE), program));
        const QString core =
            QDir(folder.path()).absoluteFilePath(QStringLiteral(DESKHAND_CORE_FILE_NAME));
        if (c.make)
            c.make(core);

        QProcess deskhand;
        QProcessEnvironment env = programEnvironment(folder);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        deskhand.setProcessEnvironment(env);
        deskhand.start(program, QStringList());
        ASSERT_TRUE(deskhand.waitForStarted());
        ASSERT_TRUE(deskhand.waitForFinished(60000));
        const std::string output = deskhand.readAllStandardError().toStdString();
        EXPECT_EQ(deskhand.exitStatus(), QProcess::NormalExit) << output;
        EXPECT_EQ(deskhand.exitCode(), kCoreUnusable) << output;
        EXPECT_NE(output.find("Deskhand cannot start: the application core " + core.toStdString() +
                              " " + c.expected),
                  std::string::npos)
            << output;
        EXPECT_EQ(output.find("Host bridge backend"), std::string::npos)
            << "nothing was started before the core was there";
    }
}

// Where the core is looked for: beside the executable (the build tree), then in the private
// library folder of an installed program (bin/ and lib/deskhand/ under one prefix). Each case
// places stand-ins that cannot start, so the message names the file the program chose.
struct CoreLayout {
    const char* name;
    bool besideProgram;      // "not a library" beside the executable
    bool inLibFolder;        // the toolkit (no entry point) in ../lib/deskhand
    QString expectedFolder;  // relative to the prefix, where the named core must sit
    std::string expected;
};

TEST(DeskhandProcessTest, TheCoreIsFoundBesideTheProgramFirstThenInTheLibraryFolder) {
    const std::vector<CoreLayout> cases{
        {"installed layout", false, true, QStringLiteral("lib/deskhand"),
         "has no entry point deskhand_app_main"},
        {"beside wins", true, true, QStringLiteral("bin"), "could not be loaded"},
        {"neither: the first place is named", false, false, QStringLiteral("bin"), "is missing."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir prefix;
        ASSERT_TRUE(prefix.isValid());
        const QDir root(prefix.path());
        ASSERT_TRUE(root.mkpath(QStringLiteral("bin")));
        ASSERT_TRUE(root.mkpath(QStringLiteral("lib/deskhand")));
        const QString program = root.filePath(QStringLiteral("bin/deskhand"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(DESKHAND_EXECUTABLE), program));
        const QString name = QStringLiteral(DESKHAND_CORE_FILE_NAME);
        if (c.besideProgram) {
            QFile file(root.filePath(QStringLiteral("bin/") + name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("this is not a shared library\n");
        }
        if (c.inLibFolder) {
            ASSERT_TRUE(QFile::copy(QStringLiteral(DESKHAND_TOOLKIT_LIBRARY),
                                    root.filePath(QStringLiteral("lib/deskhand/") + name)));
        }

        QProcess deskhand;
        QProcessEnvironment env = programEnvironment(prefix);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        deskhand.setProcessEnvironment(env);
        deskhand.start(program, QStringList());
        ASSERT_TRUE(deskhand.waitForStarted());
        ASSERT_TRUE(deskhand.waitForFinished(60000));
        const std::string output = deskhand.readAllStandardError().toStdString();
        EXPECT_EQ(deskhand.exitCode(), kCoreUnusable) << output;
        const QString core = root.absoluteFilePath(c.expectedFolder + QStringLiteral("/") + name);
        EXPECT_NE(output.find("Deskhand cannot start: the application core " + core.toStdString() +
                              " " + c.expected),
                  std::string::npos)
            << output;
    }
}

}  // namespace
}  // namespace deskhand::testing
