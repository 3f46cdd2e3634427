/*
 * Builds the buttons, text fields and form column that pages share, and styles them through style
 * sheets. Both kinds of button go through makeKeyboardButton for their names and focus behaviour.
 * MainButton keeps its normal style sheet so that setBusy can switch to a busy look and back,
 * while a field's error look and its stored error flag are both set by setFieldError.
 */
#include "core/ui/kit.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "core/ui/activity_indicator.h"
#include "core/ui/style.h"

namespace deskhand::ui {

namespace {

// Buttons take focus from Tab and clicks on every platform (macOS gives plain push buttons no
// keyboard focus unless full keyboard access is on), so Space presses the focused one; Return
// in a field presses none of them.
void makeKeyboardButton(QPushButton* button, const QString& label, const QString& objectName) {
    button->setObjectName(objectName);
    button->setAccessibleName(label);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setAutoDefault(false);
}

}  // namespace

MainButton::MainButton(const QString& label, const QString& objectName, QWidget* parent,
                       Width width)
    : QPushButton(label, parent), m_label(label), m_spinner(new ActivityIndicator(8, this)) {
    makeKeyboardButton(this, label, objectName);
    makeTinted(this);
    // Taken after makeTinted, because setBusy rebuilds the style sheet from this copy; a sheet set
    // on the button later is lost at the next busy change.
    m_style = styleSheet();
    if (width == Width::Full) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFixedHeight(kFullHeight);
    }
    m_spinner->setColour(Qt::white);
    // The spinner is a child lying over the button, so without this it would take the mouse events
    // in its area.
    m_spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    // An explicit hide keeps the child from appearing along with the button; its animation starts
    // only once setBusy shows it.
    m_spinner->hide();
}

void MainButton::setBusy(bool busy) {
    if (busy == m_busy)
        return;
    m_busy = busy;
    setText(busy ? QString() : m_label);
    setEnabled(!busy);
    // The extra rule comes after m_style so that it wins over an equally specific disabled
    // background there. The arg call applies to the appended literal alone, so a percent sign in
    // m_style is left untouched.
    setStyleSheet(busy ? m_style + QStringLiteral("QAbstractButton:disabled { background-color: "
                                                  "%1; }")
                                       .arg(cssColour(style::blue))
                       : m_style);
    placeSpinner();
    m_spinner->setVisible(busy);
}

void MainButton::resizeEvent(QResizeEvent* event) {
    QPushButton::resizeEvent(event);
    placeSpinner();
}

void MainButton::placeSpinner() {
    const QSize size = m_spinner->sizeHint();
    // With radius 8 the spinner is 18 px square, so in a 36 px high button it sits 9 px from the
    // top.
    m_spinner->setGeometry((width() - size.width()) / 2, (height() - size.height()) / 2,
                           size.width(), size.height());
}

QPushButton* secondaryButton(const QString& label, const QString& objectName, QWidget* parent) {
    auto* button = new QPushButton(label, parent);
    makeKeyboardButton(button, label, objectName);
    makePlain(button);
    return button;
}

QLineEdit* textField(const QString& name, const QString& objectName, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(objectName);
    field->setAccessibleName(name);
    field->setPlaceholderText(name);
    field->setFixedHeight(kFieldHeight);
    field->setClearButtonEnabled(false);
    setFieldError(field, false);
    return field;
}

void setFieldError(QLineEdit* field, bool error) {
    const QString border = cssColour(error ? style::red : style::fieldBorder);
    const QString focus = cssColour(error ? style::red : style::focusRing);
    // Border plus side padding stays at 9 px in each state (1 + 8 normally, 2 + 7 with focus or an
    // error), so the text does not shift sideways when the frame thickens. Each arg call fills the
    // lowest-numbered marker left, so the calls must follow the marker order.
    field->setStyleSheet(
        QStringLiteral("QLineEdit { background: white; color: %6; border: %1px solid %2;"
                       " border-radius: 6px; padding: 0px %3px; }"
                       "QLineEdit:focus { border: 2px solid %4; padding: 0px %5px; }"
                       "QLineEdit:disabled { background: %7; color: %8; }")
            .arg(error ? 2 : 1)
            .arg(border)
            .arg(error ? 7 : 8)
            .arg(focus)
            .arg(7)
            .arg(cssColour(style::fieldText), cssColour(style::fieldDisabledBackground),
                 cssColour(style::fieldDisabledText)));
    // fieldShowsError reads this property back; on a field where it was never set, the invalid
    // variant converts to false.
    field->setProperty("deskhandError", error);
}

bool fieldShowsError(const QLineEdit* field) {
    return field->property("deskhandError").toBool();
}

QVBoxLayout* centredColumn(QWidget* page, int width) {
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout();
    auto* column = new QWidget(page);
    // The page's object name is read once here, so it must be set before this call.
    column->setObjectName(page->objectName() + QStringLiteral("Column"));
    column->setFixedWidth(width);
    row->addStretch(1);
    row->addWidget(column);
    row->addStretch(1);
    outer->addStretch(1);
    outer->addLayout(row);
    outer->addStretch(1);
    // Callers add their widgets to this inner layout, which belongs to the fixed-width column and
    // not to the page.
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    return layout;
}

void focusSoon(QWidget* context, QWidget* target) {
    // The target may be deleted before the timer fires even if context lives on, hence the guarded
    // pointer.
    QTimer::singleShot(0, context, [target = QPointer<QWidget>(target)] {
        if (target && target->isVisible() && target->isEnabled())
            target->setFocus(Qt::OtherFocusReason);
    });
}

}  // namespace deskhand::ui
