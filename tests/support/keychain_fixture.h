#pragma once

// A system session backend over a real Secret Service, with a keychain service name and a
// preferences file of its own for each test, so runs never see each other's entries.
#include <gtest/gtest.h>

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
};

}  // namespace deskhand
