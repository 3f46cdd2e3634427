#include "core/screens/recent_activity.h"

#include <QDateTime>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

#include "core/engine/activity_log.h"
#include "core/ui/style.h"

namespace deskhand {

namespace {

QString outcomeText(const ActivityLog::Entry& entry) {
    switch (entry.outcome) {
        case ActivityLog::Outcome::Running:
            return QStringLiteral("Running…");
        case ActivityLog::Outcome::Succeeded:
            return QStringLiteral("Done");
        case ActivityLog::Outcome::Failed:
            return QStringLiteral("Failed: %1").arg(QString::fromStdString(entry.error));
    }
    return {};
}

}  // namespace

RecentActivity::RecentActivity(ActivityLog& log, QWidget* parent)
    : QWidget(parent), m_log(log), m_list(new QListWidget(this)), m_empty(new QLabel(this)) {
    setObjectName(QStringLiteral("RecentActivity"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* title = new QLabel(QStringLiteral("Recent activity"), this);
    title->setObjectName(QStringLiteral("recentActivityTitle"));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);

    m_empty->setObjectName(QStringLiteral("recentActivityEmpty"));
    m_empty->setText(QString::fromUtf8(kEmptyText));
    ui::setTextColour(m_empty, ui::secondaryText());
    layout->addWidget(m_empty);

    m_list->setObjectName(QStringLiteral("Recent activity"));
    m_list->setAccessibleName(QStringLiteral("Recent activity"));
    m_list->setWordWrap(true);
    m_list->setUniformItemSizes(false);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFocusPolicy(Qt::TabFocus);
    m_list->setFrameShape(QFrame::StyledPanel);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setSpacing(2);
    layout->addWidget(m_list, 1);

    // The log belongs to the engine, which outlives the home screen and so this widget.
    m_listener = m_log.addListener([this] { refresh(); });
    refresh();
}

RecentActivity::~RecentActivity() {
    m_log.removeListener(m_listener);
}

QStringList RecentActivity::rows() const {
    QStringList out;
    for (int i = 0; i < m_list->count(); ++i)
        out.append(m_list->item(i)->text());
    return out;
}

void RecentActivity::refresh() {
    m_list->clear();
    for (const ActivityLog::Entry& entry : m_log.entries()) {
        const QString time = QDateTime::fromMSecsSinceEpoch(entry.timeMs).toString(u"HH:mm:ss");
        auto* item = new QListWidgetItem(
            QStringLiteral("%1  %2\n%3")
                .arg(time, QString::fromStdString(entry.description), outcomeText(entry)));
        if (entry.outcome == ActivityLog::Outcome::Failed)
            item->setForeground(ui::systemRed());
        m_list->addItem(item);
    }
    const bool empty = m_log.entries().empty();
    m_empty->setVisible(empty);
    m_list->setVisible(!empty);
}

}  // namespace deskhand
