// deskhand-e2e-seed-session: stores a session the way Deskhand itself does (the same session
// store and backend: the token in the keychain, the e-mail in the preferences), so a test can
// start Deskhand signed in without the sign-in screen. Run it with the environment Deskhand
// will get (the same Secret Service, XDG directories and HOME).
//
//   deskhand-e2e-seed-session --token TOKEN --email ADDRESS
//   deskhand-e2e-seed-session --clear
#include <QCoreApplication>
#include <QTimer>
#include <iostream>
#include <string>

#include "core/account/session_backends.h"
#include "core/account/session_store.h"
#include "core/platform/task.h"

namespace {

deskhand::Task<int> seed(std::string token, std::string email, bool clear) {
    auto& store = deskhand::SessionStore::instance();
    store.setBackend(deskhand::makeSystemSessionBackend());
    try {
        co_await store.open();
    } catch (const std::exception& e) {
        std::cerr << "seed-session: " << e.what() << "\n";
        co_return 1;
    }
    if (clear) {
        co_return (co_await store.clear()) ? 0 : 1;
    }
    const bool ok = (co_await store.saveToken(token)) && (co_await store.saveEmail(email));
    co_return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Deskhand"));
    QCoreApplication::setOrganizationName(QStringLiteral("Talvo"));
    std::string token, email;
    bool clear = false;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--clear") {
            clear = true;
        } else if (flag == "--token" && i + 1 < argc) {
            token = argv[++i];
        } else if (flag == "--email" && i + 1 < argc) {
            email = argv[++i];
        } else {
            std::cerr
                << "usage: deskhand-e2e-seed-session --token TOKEN --email ADDRESS | --clear\n";
            return 64;
        }
    }
    if (!clear && (token.empty() || email.empty())) {
        std::cerr << "usage: deskhand-e2e-seed-session --token TOKEN --email ADDRESS | --clear\n";
        return 64;
    }
    int code = 1;
    QTimer::singleShot(0, &app, [&] {
        seed(token, email, clear).then([&](int result) {
            code = result;
            QCoreApplication::quit();
        });
    });
    QCoreApplication::exec();
    return code;
}
