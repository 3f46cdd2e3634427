#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <memory>
#include <string>

#include "core/account/account_state.h"
#include "core/config/editor_draft.h"
#include "core/editor/linked_editor.h"
#include "core/editor/yaml_editor_screen.h"
#include "core/engine/fulfillment_engine.h"
#include "core/screens/home_screen.h"
#include "core/ui/navigator.h"
#include "tests/engine/engine_fakes.h"
#include "tests/messenger/messenger_fixture.h"

namespace deskhand::testing {

inline constexpr const char* kGetConfig = "/veltra.keypad.KeypadService/GetConfig";
inline constexpr const char* kSaveConfig = "/veltra.keypad.KeypadService/SaveConfig";
inline constexpr const char* kDocsUrl = "https://docs.example.com/deskhand/keypad";

// The signed-in part of the window as the gate builds it: a navigator over a stacked widget
// with the home screen at the bottom, on the real messenger connection to the local relay, a
// fulfillment engine on a fake host bridge, and the manual clock as the program's scheduler.
class ScreenTest : public MessengerTest {
protected:
    void SetUp() override {
        MessengerTest::SetUp();
        Scheduler::setInstance(&m_clock);
        EditorDrafts::setDirectoryForTesting(m_drafts.path());
        // The editor page is linked in, not loaded.
        EditorModule::setInstance(&linkedEditorModule());
        engine = FulfillmentEngine::create(connection());
        navigator = std::make_unique<ui::Navigator>(window);
        home = new HomeScreen(account, connection(), *navigator, kDocsUrl);
        navigator->setRoot(home);
        window.resize(480, 640);
    }
    void TearDown() override {
        // Pages first (they listen to the connection), then the engine, then the connection.
        while (navigator->pop()) {
        }
        drainEvents();
        delete home;
        home = nullptr;
        navigator.reset();
        engine->dispose();
        engine.reset();
        MessengerTest::TearDown();
        EditorModule::setInstance(nullptr);
        EditorModule::setLibraryPath({});
        Scheduler::setInstance(nullptr);
    }

    // Shows the window; the home screen connects once the event loop has drawn this frame.
    void showHome() {
        window.show();
        window.activateWindow();
    }

    // A widget of the page on top (a popped page may linger until its deferred deletion).
    template <class T = QWidget>
    T* find(const QString& name) const {
        return window.currentWidget() ? window.currentWidget()->findChild<T*>(name) : nullptr;
    }
    QAbstractButton* button(const QString& name) const { return find<QAbstractButton>(name); }
    QLabel* label(const QString& name) const { return find<QLabel>(name); }
    bool shown(const QString& name) const {
        auto* w = find(name);
        return w && w->isVisible();
    }
    void click(const QString& name) {
        auto* b = button(name);
        ASSERT_NE(b, nullptr) << name.toStdString();
        ASSERT_TRUE(b->isVisible()) << name.toStdString();
        b->click();
    }

    // The colour of a label's text and of its pixmap at (x, y) of 16 x 16.
    static QColor textColour(QLabel* l) { return l->palette().color(QPalette::WindowText); }
    static QColor pixelColour(QLabel* l, int x, int y) {
        return l->pixmap().toImage().pixelColor(x, y);
    }

    // The editor page on top, if any.
    YamlEditorScreen* page() const {
        return navigator->topRoute() == QLatin1String(YamlEditorScreen::kRoute)
                   ? static_cast<YamlEditorScreen*>(navigator->topPage())
                   : nullptr;
    }
    // "Edit yaml", then waits for the fetch to complete.
    YamlEditorScreen* openEditor() {
        click(QStringLiteral("editYamlButton"));
        EXPECT_NE(page(), nullptr);
        EXPECT_TRUE(waitUntil([&] { return page() && !page()->isLoading(); }));
        return page();
    }
    // The question box of that name, once it is shown.
    QMessageBox* question(const QString& name) {
        QMessageBox* box = nullptr;
        waitUntil([&] {
            box = find<QMessageBox>(name);
            return box && box->isVisible();
        });
        return box;
    }
    void answer(QMessageBox* box, const QString& buttonName) {
        ASSERT_NE(box, nullptr);
        auto* b = box->findChild<QAbstractButton*>(buttonName);
        ASSERT_NE(b, nullptr) << buttonName.toStdString();
        b->click();
        drainEvents();
    }

    QTemporaryDir m_drafts;  // the editor's drafts
    InstalledBridge bridge{&m_clock};
    RecordingUrlOpener opener;
    AccountState account;
    std::shared_ptr<FulfillmentEngine> engine;
    QStackedWidget window;
    std::unique_ptr<ui::Navigator> navigator;
    HomeScreen* home = nullptr;
};

}  // namespace deskhand::testing
