#pragma once

// The controls the screens are built of: the main and secondary buttons, the text field, the
// centred column of a form, and giving a control the focus once its page is on screen.
//
// Object names (what tests and the accessibility tree find by), one convention everywhere:
// - a screen, page or shared widget class names itself after its class, in UpperCamel
//   ("HomeScreen", "OfflinePage", "PermissionNotice", "LogoHeader");
// - the parts inside it are named in lowerCamel: what the part is for, then what it is
//   ("retryButton", "signOutButton", "emailField", "statusText", "statusIcon", "codeError",
//   "legalRow", "emailForm"); a name is unique within its screen.
// Accessible names are the user's words (a button's label, a field's placeholder), never the
// object name; the end-to-end tests find widgets by them.
#include <QPushButton>
#include <QString>

class QLineEdit;
class QVBoxLayout;
class QWidget;

namespace deskhand::ui {

class ActivityIndicator;

// The emphasised action of a page: tinted, and while busy an activity indicator in place of
// its label (and disabled, keeping its tint so the indicator stands out). Its accessible name
// stays the label throughout. Full width fills a form's column at the fields' height; Fit
// takes the width of its label.
class MainButton : public QPushButton {
public:
    enum class Width { Full, Fit };

    MainButton(const QString& label, const QString& objectName, QWidget* parent,
               Width width = Width::Full);

    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }

    static constexpr int kFullHeight = 36;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeSpinner();

    QString m_label;
    QString m_style;
    ActivityIndicator* m_spinner;
    bool m_busy = false;
};

// A plain (borderless, blue label) button for the other actions of a page.
QPushButton* secondaryButton(const QString& label, const QString& objectName, QWidget* parent);

// A text field with name as its placeholder and accessible name, at the buttons' height; its
// frame is grey, blue while focused, red while it shows an error.
QLineEdit* textField(const QString& name, const QString& objectName, QWidget* parent);
void setFieldError(QLineEdit* field, bool error);
bool fieldShowsError(const QLineEdit* field);
inline constexpr int kFieldHeight = 36;

// A column of the given width centred in page (which it fills), itself vertically centred: the
// forms' common frame. The column widget is named after the page ("<page>Column").
QVBoxLayout* centredColumn(QWidget* page, int width);

// Gives target the focus once the event loop has run (after a show event, when the window can
// take it), if it is then visible and enabled. Nothing happens if context is gone by then.
void focusSoon(QWidget* context, QWidget* target);

}  // namespace deskhand::ui
