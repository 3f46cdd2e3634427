#pragma once

#include <QWidget>

class QSvgRenderer;

namespace deskhand::ui {

// The product logo, assets/images/TALVO-4.svg, scaled to fit its space without cropping and
// centred. Shared by the sign-in and home screens.
class LogoHeader : public QWidget {
public:
    static constexpr const char* kAssetPath = ":/assets/images/TALVO-4.svg";

    explicit LogoHeader(QWidget* parent = nullptr);

    bool hasImage() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSvgRenderer* m_renderer;
};

}  // namespace deskhand::ui
