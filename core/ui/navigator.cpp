#include "core/ui/navigator.h"

#include <QStackedWidget>
#include <algorithm>

namespace deskhand::ui {

Navigator::Navigator(QStackedWidget& stack, QObject* parent) : QObject(parent), m_stack(stack) {
    // A widget says it is going before it deletes its children: from here on the pages go
    // with the stack, and a page's destructor that pops finds nothing to pop.
    connect(&stack, &QObject::destroyed, this, [this] {
        m_stackGone = true;
        m_routes.clear();
        m_root = nullptr;
    });
}

Navigator::~Navigator() = default;

void Navigator::setRoot(QWidget* root) {
    m_root = root;
    connect(root, &QObject::destroyed, this, [this, root] {
        if (m_root == root)
            m_root = nullptr;
    });
    m_stack.insertWidget(0, root);
    if (m_routes.empty())
        m_stack.setCurrentWidget(root);
}

void Navigator::push(const QString& route, QWidget* page) {
    if (m_stackGone) {
        delete page;
        return;
    }
    m_routes.push_back({route, page});
    // A page destroyed by someone else leaves the stack of routes too.
    connect(page, &QObject::destroyed, this, [this, page] {
        std::erase_if(m_routes, [page](const Route& r) { return r.page == page; });
    });
    m_stack.addWidget(page);
    m_stack.setCurrentWidget(page);
    page->setFocus();
    emit pagesChanged();
}

bool Navigator::pop() {
    if (m_routes.empty())
        return false;
    QWidget* page = m_routes.back().page;
    m_routes.pop_back();
    disconnect(page, &QObject::destroyed, this, nullptr);
    m_stack.removeWidget(page);
    page->hide();
    page->deleteLater();
    QWidget* next = m_routes.empty() ? m_root : m_routes.back().page;
    if (next)
        m_stack.setCurrentWidget(next);
    emit pagesChanged();
    return true;
}

QString Navigator::topRoute() const {
    return m_routes.empty() ? QString() : m_routes.back().name;
}

std::vector<QWidget*> Navigator::pages() const {
    std::vector<QWidget*> out;
    for (const auto& r : m_routes)
        out.push_back(r.page);
    return out;
}

QWidget* Navigator::topPage() const {
    return m_routes.empty() ? m_root : m_routes.back().page;
}

}  // namespace deskhand::ui
