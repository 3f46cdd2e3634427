#include "core/ui/navigator.h"

#include <QStackedWidget>

namespace deskhand::ui {

Navigator::Navigator(QStackedWidget& stack, QObject* parent) : QObject(parent), m_stack(stack) {}

Navigator::~Navigator() = default;

void Navigator::setRoot(QWidget* root) {
    m_root = root;
    m_stack.insertWidget(0, root);
    if (m_routes.empty())
        m_stack.setCurrentWidget(root);
}

void Navigator::push(const QString& route, QWidget* page) {
    m_routes.push_back({route, page});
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

QWidget* Navigator::topPage() const {
    return m_routes.empty() ? m_root : m_routes.back().page;
}

}  // namespace deskhand::ui
