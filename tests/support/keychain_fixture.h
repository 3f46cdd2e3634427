#pragma once

// The session store's system backend as a fresh run of the program opens it, with a keychain
// service name and a preferences file of its own for each test, so runs never see each other's
// entries. The keychain is whatever Secret Service the test runs under: a private, real one
// (WRAPPER ${DESKHAND_WITH_SECRET_SERVICE}, tests/support/with-secret-service), or none at all.
// Link keychain_fixture.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QTemporaryDir>
#include <QUuid>
#include <memory>
#include <string>

#include "core/account/session_backends.h"
#include "core/account/session_store.h"
#include "core/platform/logs.h"
#include "tests/support/event_loop.h"

namespace deskhand {

struct KeychainStoreFixture : ::testing::Test {
    QTemporaryDir dir;
    KeychainSessionBackend::Options options;
    consolelog::Capture console;

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        options.service = "deskhand-test-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
        options.settingsFile = dir.filePath("preferences.ini");
    }

    // A store as a fresh run of the program would open it.
    std::unique_ptr<SessionStore> openStore(KeychainSessionBackend** backendOut = nullptr) {
        auto store = std::make_unique<SessionStore>();
        auto backend = std::make_unique<KeychainSessionBackend>(options);
        if (backendOut)
            *backendOut = backend.get();
        store->setBackendForTesting(std::move(backend));
        testing::runTask(store->open());
        return store;
    }

    static QByteArray contents(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The file's permission bits, or 07777 when it cannot be read.
    static mode_t permissions(const QString& path) {
        struct stat st {};
        if (::stat(path.toLocal8Bit().constData(), &st) != 0)
            return 07777;
        return st.st_mode & 0777;
    }
};

}  // namespace deskhand
