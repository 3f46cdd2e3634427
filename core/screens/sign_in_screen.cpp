#include "core/screens/sign_in_screen.h"

#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <utility>

#include "core/account/account_state.h"
#include "core/platform/url_opener.h"
#include "core/ui/kit.h"
#include "core/ui/logo_header.h"
#include "core/ui/style.h"

namespace deskhand {

namespace {

using ui::MainButton;

constexpr int kColumnWidth = 320;

const QString kDescription = QStringLiteral(
    "Enter the same one that you used on the iOS app. Once you're done here, you will stay "
    "signed in, and everything will connect \u2014 automatically + wirelessly.");

QLabel* makeLabel(const QString& text, const QString& objectName, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    // Addresses and error texts come from outside: never read them as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAccessibleName(text);
    return label;
}

QLabel* makeTitle(const QString& text, const QString& objectName, QWidget* parent) {
    QLabel* title = makeLabel(text, objectName, parent);
    QFont font = title->font();
    font.setPointSizeF(font.pointSizeF() * 1.6);
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    title->setAlignment(Qt::AlignCenter);
    return title;
}

QLabel* makeErrorLabel(const QString& objectName, Qt::Alignment alignment, QWidget* parent) {
    QLabel* label = makeLabel(QString(), objectName, parent);
    ui::setTextColour(label, ui::errorText());
    label->setAlignment(alignment);
    label->hide();
    return label;
}

void showError(QLabel* label, const std::optional<std::string>& text) {
    const QString shown = text ? QString::fromStdString(*text) : QString();
    if (label->text() != shown) {
        label->setText(shown);
        label->setAccessibleName(shown);
    }
    label->setVisible(text.has_value());
}

// An address too wide for the column gets break opportunities (zero-width spaces) after its
// dots and its at sign, so it wraps instead of being cut off; a short one is left alone.
QString wrappableAddress(const QString& address, const QFontMetrics& metrics, int width) {
    if (metrics.horizontalAdvance(address) <= width)
        return address;
    QString result;
    for (const QChar c : address) {
        result.append(c);
        if (c == QLatin1Char('.') || c == QLatin1Char('@'))
            result.append(QChar(0x200B));
    }
    return result;
}

// The code page's icon: an envelope on a light blue disc, drawn here.
QPixmap envelopePixmap(int side, qreal ratio) {
    QPixmap pixmap(QSize(side, side) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor disc = ui::systemBlue();
    disc.setAlphaF(0.12);
    painter.setPen(Qt::NoPen);
    painter.setBrush(disc);
    painter.drawEllipse(QRectF(0, 0, side, side));
    const qreal w = side * 0.5;
    const qreal h = side * 0.36;
    const QRectF body((side - w) / 2, (side - h) / 2, w, h);
    painter.setPen(
        QPen(ui::systemBlue(), side * 0.045, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(body, side * 0.04, side * 0.04);
    QPainterPath flap;
    flap.moveTo(body.topLeft() + QPointF(side * 0.02, side * 0.02));
    flap.lineTo(body.center().x(), body.top() + h * 0.58);
    flap.lineTo(body.topRight() + QPointF(-side * 0.02, side * 0.02));
    painter.drawPath(flap);
    return pixmap;
}

}  // namespace

SignInScreen::SignInScreen(AccountState& account, std::string legalUrl, QWidget* parent)
    : QWidget(parent), m_account(account), m_legalUrl(std::move(legalUrl)) {
    setObjectName(QStringLiteral("SignInScreen"));
    setAccessibleName(QStringLiteral("Sign in"));

    m_initialPage = new QWidget(this);
    m_initialPage->setObjectName(QStringLiteral("signInFirstStep"));
    m_initialPage->setAccessibleName(QStringLiteral("Sign in or register"));
    auto* initialLayout = new QVBoxLayout(m_initialPage);
    initialLayout->setContentsMargins(24, 28, 24, 14);
    initialLayout->setSpacing(8);
    auto* logo = new ui::LogoHeader(m_initialPage);
    initialLayout->addWidget(logo);
    m_forms = new QStackedWidget(m_initialPage);
    m_forms->setObjectName(QStringLiteral("signInForms"));
    m_forms->setAccessibleName(QStringLiteral("Sign-in forms"));
    m_emailForm = buildEmailForm();
    m_registrationForm = buildRegistrationForm();
    m_forms->addWidget(m_emailForm);
    m_forms->addWidget(m_registrationForm);
    initialLayout->addWidget(m_forms, 1);
    initialLayout->addWidget(buildLegalRow());

    m_codePage = buildCodePage();

    m_pages = new QStackedWidget(this);
    m_pages->setObjectName(QStringLiteral("signInPages"));
    m_pages->setAccessibleName(QStringLiteral("Sign-in steps"));
    m_pages->addWidget(m_initialPage);
    m_pages->addWidget(m_codePage);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pages);

    // The e-mail form and the registration form edit one value.
    connect(m_emailField, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (m_registrationEmailField->text() != text)
            m_registrationEmailField->setText(text);
    });
    connect(m_registrationEmailField, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (m_emailField->text() != text)
            m_emailField->setText(text);
    });

    // One keyboard order through every form: fields, main button, the form's other button,
    // then the legal row. Tab skips whatever the current form does not show.
    const QList<QWidget*> order = {m_emailField,       m_continueButton,   m_registrationEmailField,
                                   m_displayNameField, m_signUpButton,     m_backButton,
                                   m_privacyButton,    m_termsButton,      m_codeField,
                                   m_verifyButton,     m_backToEmailButton};
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);

    m_listener = m_account.addListener([this] { refresh(); });
    showCurrentForm();
    refresh();
}

SignInScreen::~SignInScreen() {
    m_account.removeListener(m_listener);
}

QWidget* SignInScreen::buildEmailForm() {
    auto* form = new QWidget(this);
    form->setObjectName(QStringLiteral("emailForm"));
    form->setAccessibleName(QStringLiteral("Enter your email"));
    QVBoxLayout* column = ui::centredColumn(form, kColumnWidth);

    column->addWidget(
        makeTitle(QStringLiteral("Enter your email"), QStringLiteral("emailTitle"), form));
    QLabel* description = makeLabel(kDescription, QStringLiteral("emailDescription"), form);
    description->setAlignment(Qt::AlignCenter);
    ui::setTextColour(description, ui::secondaryText());
    column->addWidget(description);
    column->addSpacing(8);

    m_emailField = ui::textField(QStringLiteral("Email"), QStringLiteral("emailField"), form);
    m_emailField->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase |
                                      Qt::ImhNoPredictiveText);
    column->addWidget(m_emailField);
    m_emailError = makeErrorLabel(QStringLiteral("emailError"), Qt::AlignLeft, form);
    column->addWidget(m_emailError);

    m_continueButton =
        new MainButton(QStringLiteral("Continue"), QStringLiteral("continueButton"), form);
    connect(m_continueButton, &QPushButton::clicked, this, [this] { onContinue(); });
    column->addWidget(m_continueButton);
    return form;
}

QWidget* SignInScreen::buildRegistrationForm() {
    auto* form = new QWidget(this);
    form->setObjectName(QStringLiteral("registrationForm"));
    form->setAccessibleName(QStringLiteral("Let's get you registered"));
    QVBoxLayout* column = ui::centredColumn(form, kColumnWidth);

    column->addWidget(makeTitle(QStringLiteral("Let's get you registered"),
                                QStringLiteral("registrationTitle"), form));
    column->addSpacing(8);
    m_registrationEmailField =
        ui::textField(QStringLiteral("Email"), QStringLiteral("registrationEmailField"), form);
    m_registrationEmailField->setInputMethodHints(Qt::ImhEmailCharactersOnly |
                                                  Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    column->addWidget(m_registrationEmailField);
    m_displayNameField =
        ui::textField(QStringLiteral("Display Name"), QStringLiteral("displayNameField"), form);
    column->addWidget(m_displayNameField);

    m_registrationErrorBox = new QFrame(form);
    m_registrationErrorBox->setObjectName(QStringLiteral("registrationErrorBox"));
    m_registrationErrorBox->setAccessibleName(QStringLiteral("Error"));
    m_registrationErrorBox->setStyleSheet(
        QStringLiteral("QFrame#registrationErrorBox { background: %1; border: 1px solid %2;"
                       " border-radius: 8px; }")
            .arg(ui::cssColour(ui::style::errorBoxBackground), ui::cssColour(ui::style::red)));
    auto* boxLayout = new QVBoxLayout(m_registrationErrorBox);
    boxLayout->setContentsMargins(12, 10, 12, 10);
    m_registrationError =
        makeErrorLabel(QStringLiteral("registrationError"), Qt::AlignLeft, m_registrationErrorBox);
    m_registrationError->show();
    boxLayout->addWidget(m_registrationError);
    m_registrationErrorBox->hide();
    column->addWidget(m_registrationErrorBox);

    m_signUpButton =
        new MainButton(QStringLiteral("Sign Up"), QStringLiteral("signUpButton"), form);
    connect(m_signUpButton, &QPushButton::clicked, this, [this] { onSignUp(); });
    column->addWidget(m_signUpButton);
    m_backButton = ui::secondaryButton(QStringLiteral("Back"), QStringLiteral("backButton"), form);
    connect(m_backButton, &QPushButton::clicked, this, [this] { onBack(); });
    column->addWidget(m_backButton, 0, Qt::AlignHCenter);
    return form;
}

QWidget* SignInScreen::buildCodePage() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("codeForm"));
    page->setAccessibleName(QStringLiteral("Check your email"));
    QVBoxLayout* column = ui::centredColumn(page, kColumnWidth);

    auto* icon = new QLabel(page);
    icon->setObjectName(QStringLiteral("codeIcon"));
    icon->setAccessibleName(QStringLiteral("Envelope"));
    icon->setPixmap(envelopePixmap(72, qMax<qreal>(2.0, devicePixelRatioF())));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    column->addWidget(
        makeTitle(QStringLiteral("Check your email"), QStringLiteral("codeTitle"), page));
    m_codeSentText = makeLabel(QString(), QStringLiteral("codeSentText"), page);
    m_codeSentText->setAlignment(Qt::AlignCenter);
    ui::setTextColour(m_codeSentText, ui::secondaryText());
    column->addWidget(m_codeSentText);
    column->addSpacing(8);

    m_codeField =
        ui::textField(QStringLiteral("Verification Code"), QStringLiteral("codeField"), page);
    m_codeField->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhNoPredictiveText);
    // Digits (and the spaces a pasted code may bring along, which the action trims).
    m_codeField->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9\\s]*")), m_codeField));
    m_codeField->setFixedHeight(ui::kFieldHeight + 8);
    // The code is large, centred and widely spaced. While the field is empty its placeholder
    // keeps the normal type and alignment of the other fields (a centred field hides its
    // placeholder while it has the focus).
    const QFont normal = m_codeField->font();
    QFont spaced = normal;
    spaced.setPointSizeF(normal.pointSizeF() * 1.5);
    spaced.setLetterSpacing(QFont::AbsoluteSpacing, 8);
    connect(m_codeField, &QLineEdit::textChanged, m_codeField,
            [field = m_codeField, normal, spaced](const QString& text) {
                field->setFont(text.isEmpty() ? normal : spaced);
                field->setAlignment(text.isEmpty() ? Qt::AlignLeft | Qt::AlignVCenter
                                                   : Qt::AlignCenter);
            });
    column->addWidget(m_codeField);
    m_codeError = makeErrorLabel(QStringLiteral("codeError"), Qt::AlignCenter, page);
    column->addWidget(m_codeError);

    m_verifyButton =
        new MainButton(QStringLiteral("Verify Code"), QStringLiteral("verifyButton"), page);
    connect(m_verifyButton, &QPushButton::clicked, this, [this] { onVerify(); });
    column->addWidget(m_verifyButton);
    m_backToEmailButton = ui::secondaryButton(QStringLiteral("Back to Email"),
                                              QStringLiteral("backToEmailButton"), page);
    connect(m_backToEmailButton, &QPushButton::clicked, this, [this] { onBackToEmail(); });
    column->addWidget(m_backToEmailButton, 0, Qt::AlignHCenter);
    return page;
}

QWidget* SignInScreen::buildLegalRow() {
    auto* row = new QWidget(m_initialPage);
    row->setObjectName(QStringLiteral("legalRow"));
    row->setAccessibleName(QStringLiteral("Legal"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    QFont small = row->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    const QString secondary = ui::cssColour(ui::style::secondaryText);
    const QString style =
        QStringLiteral(
            "QPushButton { background: transparent; color: %1;"
            " border: 2px solid transparent; border-radius: 4px; padding: 1px 4px; }"
            "QPushButton:hover { color: %2; }"
            "QPushButton:focus { outline: none; border: 2px solid %3; }")
            .arg(secondary, ui::cssColour(ui::style::blue), ui::cssColour(ui::style::focusRing));
    auto makeLegalButton = [&](const QString& text, const QString& objectName) {
        auto* button = new QPushButton(text, row);
        button->setObjectName(objectName);
        button->setAccessibleName(text);
        button->setFont(small);
        button->setStyleSheet(style);
        button->setFocusPolicy(Qt::StrongFocus);
        button->setAutoDefault(false);
        button->setCursor(Qt::PointingHandCursor);
        connect(button, &QPushButton::clicked, this, [this] { openLegalPage(); });
        return button;
    };
    m_privacyButton =
        makeLegalButton(QStringLiteral("Privacy Policy"), QStringLiteral("privacyPolicyButton"));
    m_termsButton =
        makeLegalButton(QStringLiteral("Terms of Service"), QStringLiteral("termsOfServiceButton"));
    QLabel* separator =
        makeLabel(QStringLiteral(" \u2022 "), QStringLiteral("legalSeparator"), row);
    separator->setWordWrap(false);
    separator->setFont(small);
    separator->setAccessibleName(QString());
    ui::setTextColour(separator, ui::secondaryText());

    layout->addStretch(1);
    layout->addWidget(m_privacyButton);
    layout->addWidget(separator);
    layout->addWidget(m_termsButton);
    layout->addStretch(1);
    return row;
}

// ---- actions ----------------------------------------------------------------------------

Task<void> SignInScreen::onContinue() {
    const QString email = m_emailField->text().trimmed();
    if (email.isEmpty())
        co_return;
    const auto alive = m_lifetime.watch();
    const bool sent = co_await m_account.requestCode(email.toStdString());
    if (alive.expired())
        co_return;
    if (sent) {
        m_codeEmail = email;
        setStep(AuthStep::codeSent);
    } else {
        // Whatever the reason: the registration form, with the address filled in and the
        // account state's error text, if any, in its box.
        setTab(AuthTab::signUp);
    }
}

Task<void> SignInScreen::onSignUp() {
    const QString email = m_registrationEmailField->text().trimmed();
    const QString name = m_displayNameField->text().trimmed();
    if (email.isEmpty() || name.isEmpty())
        co_return;
    const auto alive = m_lifetime.watch();
    const bool registered =
        co_await m_account.registerAccount(email.toStdString(), name.toStdString());
    if (!registered || alive.expired())
        co_return;
    // The code request's result does not matter: its error text, if any, shows on the code
    // form.
    co_await m_account.requestCode(email.toStdString());
    if (alive.expired())
        co_return;
    m_codeEmail = email;
    setStep(AuthStep::codeSent);
}

Task<void> SignInScreen::onVerify() {
    const QString code = m_codeField->text().trimmed();
    if (code.isEmpty() || !m_codeEmail)
        co_return;
    // On success the account state holds a user and the gate replaces this screen; on failure
    // its error text shows under the field. Nothing to do here either way.
    co_await m_account.verifyCode(code.toStdString(), m_codeEmail->toStdString());
}

void SignInScreen::onBack() {
    setTab(AuthTab::signIn);
}

void SignInScreen::onBackToEmail() {
    setStep(AuthStep::initial);
    m_account.clearError();
    m_codeField->clear();
}

void SignInScreen::openLegalPage() {
    const QUrl url(QString::fromStdString(m_legalUrl));
    UrlOpener& opener = UrlOpener::instance();
    // A page that cannot be opened is not mentioned.
    if (opener.canOpenUrl(url))
        opener.openUrl(url, UrlOpenMode::ExternalApplication);
}

// ---- presentation -----------------------------------------------------------------------

void SignInScreen::setTab(AuthTab tab) {
    if (m_tab == tab)
        return;
    m_tab = tab;
    showCurrentForm();
}

void SignInScreen::setStep(AuthStep step) {
    if (m_step == step)
        return;
    m_step = step;
    showCurrentForm();
}

void SignInScreen::showCurrentForm() {
    m_forms->setCurrentWidget(m_tab == AuthTab::signIn ? m_emailForm : m_registrationForm);
    m_pages->setCurrentWidget(m_step == AuthStep::codeSent ? m_codePage : m_initialPage);
    if (m_step == AuthStep::codeSent) {
        const QString address = m_codeEmail.value_or(QString());
        const QString sentence = QStringLiteral("We sent a verification code to\n");
        m_codeSentText->setText(
            sentence + wrappableAddress(address, m_codeSentText->fontMetrics(), kColumnWidth));
        m_codeSentText->setAccessibleName(sentence + address);
    }
    // A request that was running belonged to the form that was left.
    m_focusBeforeRequest.clear();
    if (QLineEdit* field = firstFieldOfCurrentForm())
        field->setFocus(Qt::OtherFocusReason);
}

QLineEdit* SignInScreen::firstFieldOfCurrentForm() const {
    if (m_step == AuthStep::codeSent)
        return m_codeField;
    return m_tab == AuthTab::signIn ? m_emailField : m_registrationEmailField;
}

void SignInScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The screen appears with the focus on the first field of its form.
    QWidget* focus = window()->focusWidget();
    if (!focus || !isAncestorOf(focus) || !focus->isEnabled()) {
        if (QLineEdit* field = firstFieldOfCurrentForm(); field->isEnabled())
            field->setFocus(Qt::OtherFocusReason);
    }
}

void SignInScreen::refresh() {
    const bool loading = m_account.isLoading();
    const std::optional<std::string>& error = m_account.errorText();

    if (loading && !m_wasLoading)
        parkFocus();

    for (QLineEdit* field :
         {m_emailField, m_registrationEmailField, m_displayNameField, m_codeField}) {
        field->setEnabled(!loading);
    }
    for (MainButton* button : {m_continueButton, m_signUpButton, m_verifyButton})
        button->setBusy(loading);
    m_backToEmailButton->setEnabled(!loading);
    // "Back" and the legal row stay enabled while a request runs.

    const bool hasError = error.has_value();
    if (ui::fieldShowsError(m_emailField) != hasError) {
        ui::setFieldError(m_emailField, hasError);
        ui::setFieldError(m_codeField, hasError);
    }
    showError(m_emailError, error);
    showError(m_codeError, error);
    // The box's label stays visible inside it; the box itself comes and goes.
    showError(m_registrationError, error);
    m_registrationError->setVisible(true);
    m_registrationErrorBox->setVisible(hasError);

    if (!loading && m_wasLoading)
        restoreFocus();
    m_wasLoading = loading;
}

void SignInScreen::parkFocus() {
    // The focused field or button is about to be disabled. Rather than letting the focus move
    // on to the next control (where a second Space would press the legal row's button), it
    // waits on the screen itself until the request ends.
    QWidget* focus = window()->focusWidget();
    if (!focus || !isAncestorOf(focus))
        return;
    m_focusBeforeRequest = focus;
    setFocus(Qt::OtherFocusReason);
}

void SignInScreen::restoreFocus() {
    QWidget* target = m_focusBeforeRequest;
    m_focusBeforeRequest.clear();
    if (!target || window()->focusWidget() != this)
        return;
    if (target->isVisible() && target->isEnabled())
        target->setFocus(Qt::OtherFocusReason);
}

}  // namespace deskhand
