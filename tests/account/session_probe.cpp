// One run of the program's session store, for tests that need a run with other surroundings
// than their own (a keychain that cannot be reached): opens the system backend with the given
// keychain service, preferences file and owner-only file, does one thing and prints the result.
//   session_probe SERVICE SETTINGS_FILE FALLBACK_FILE save TOKEN | clear | read
#include <QCoreApplication>
#include <cstdio>
#include <string>

#include "core/account/session_backends.h"
#include "core/account/session_store.h"
#include "core/platform/task.h"

namespace {

deskhand::Task<int> run(std::string op, std::string token, deskhand::SessionStore& store) {
    co_await store.open();
    // The console log shares standard output (written at exit): the answer is marked.
    if (op == "save") {
        std::printf("answer: %s\n", co_await store.saveToken(token) ? "saved" : "not saved");
    } else if (op == "clear") {
        std::printf("answer: %s\n", co_await store.clear() ? "cleared" : "not cleared");
    } else {
        std::printf("answer: %s\n", store.readToken().value_or("(none)").c_str());
    }
    co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 5) {
        std::fprintf(stderr,
                     "usage: session_probe SERVICE SETTINGS FALLBACK save TOKEN|clear|read\n");
        return 2;
    }
    deskhand::KeychainSessionBackend::Options options;
    options.service = QString::fromLocal8Bit(argv[1]);
    options.settingsFile = QString::fromLocal8Bit(argv[2]);
    options.fallbackFile = std::string(argv[3]);
    deskhand::SessionStore store;
    store.setBackendForTesting(std::make_unique<deskhand::KeychainSessionBackend>(options));
    return QCoro::waitFor(run(argv[4], argc > 5 ? argv[5] : "", store));
}
