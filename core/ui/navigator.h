#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <vector>

class QStackedWidget;
class QWidget;

namespace deskhand::ui {

// The window's pages: a root page at the bottom (the gate, which swaps its own content) and
// named pages pushed above it (the YAML editor, "/edit"). Popping removes the top page from
// view at once and destroys it from the event loop, so a page may pop itself from one of its
// own button handlers. When the stack itself is destroyed, its pages go with it in its own
// order; popping then does nothing, so a page may pop another one from its destructor.
class Navigator : public QObject {
    Q_OBJECT

public:
    // stack shows the pages; it must outlive the navigator.
    explicit Navigator(QStackedWidget& stack, QObject* parent = nullptr);
    ~Navigator() override;

    // The bottom page; the stack takes ownership. Set once.
    void setRoot(QWidget* root);
    // Puts page above the others and shows it; the stack takes ownership.
    void push(const QString& route, QWidget* page);
    // Removes the top pushed page (never the root); false when only the root is left.
    bool pop();

    // Pushed pages above the root.
    int depth() const { return static_cast<int>(m_routes.size()); }
    // The route of the top pushed page; empty when the root is shown.
    QString topRoute() const;
    QWidget* topPage() const;
    // The pushed pages, bottom first.
    std::vector<QWidget*> pages() const;

signals:
    void pagesChanged();

private:
    struct Route {
        QString name;
        QWidget* page;
    };
    QStackedWidget& m_stack;
    QWidget* m_root = nullptr;
    std::vector<Route> m_routes;
    bool m_stackGone = false;
};

}  // namespace deskhand::ui
