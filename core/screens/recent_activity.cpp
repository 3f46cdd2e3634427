#include "core/screens/recent_activity.h"

#include <QDateTime>
#include <QFrame>
#include <QLabel>
#include <QScrollArea>
#include <QTimer>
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
    : QWidget(parent), m_log(log), m_scroll(new QScrollArea(this)), m_empty(new QLabel(this)) {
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
    m_empty->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    layout->addWidget(m_empty);

    auto* list = new QWidget();
    list->setObjectName(QStringLiteral("Recent activity"));
    list->setAccessibleName(QStringLiteral("Recent activity"));
    list->setAutoFillBackground(true);
    list->setBackgroundRole(QPalette::Base);
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(6, 4, 6, 4);
    rows->setSpacing(6);
    for (std::size_t i = 0; i < ActivityLog::kCapacity; ++i) {
        auto* row = new QLabel(list);
        row->setObjectName(QStringLiteral("activityRow%1").arg(i));
        row->setWordWrap(true);
        row->setTextInteractionFlags(Qt::TextSelectableByMouse);
        row->hide();
        rows->addWidget(row);
        m_rows.push_back(row);
    }
    rows->addStretch(1);
    m_scroll->setWidget(list);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::StyledPanel);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(m_scroll, 1);
    // Takes the room while the list is hidden (nothing yet), none while it shows.
    layout->addStretch(0);

    // The log belongs to the engine, which outlives the home screen and so this widget.
    m_listener = m_log.addListener([this] { scheduleRefresh(); });
    refresh();
}

RecentActivity::~RecentActivity() {
    m_log.removeListener(m_listener);
}

QStringList RecentActivity::rows() const {
    QStringList out;
    for (const QLabel* row : m_rows) {
        if (!row->isHidden())
            out.append(row->text());
    }
    return out;
}

void RecentActivity::scheduleRefresh() {
    if (m_refreshPending)
        return;
    m_refreshPending = true;
    QTimer::singleShot(0, this, [this] { refresh(); });
}

void RecentActivity::refresh() {
    m_refreshPending = false;
    const auto& entries = m_log.entries();
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        QLabel* row = m_rows[i];
        if (i >= entries.size()) {
            row->hide();
            continue;
        }
        const ActivityLog::Entry& entry = entries[i];
        const QString time = QDateTime::fromMSecsSinceEpoch(entry.timeMs).toString(u"HH:mm:ss");
        row->setText(QStringLiteral("%1  %2\n%3")
                         .arg(time, QString::fromStdString(entry.description), outcomeText(entry)));
        if (entry.outcome == ActivityLog::Outcome::Failed)
            ui::setTextColour(row, ui::errorText());
        else
            row->setPalette(QPalette());
        row->show();
    }
    m_empty->setVisible(entries.empty());
    m_scroll->setVisible(!entries.empty());
}

}  // namespace deskhand
