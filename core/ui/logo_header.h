#pragma once

#include <QImage>
#include <QWidget>
#include <vector>

namespace deskhand::ui {

// The product logo, assets/images/TALVO-4.svg, scaled to fit its space without cropping and
// centred. Shared by the sign-in and home screens. It is drawn from pictures of the logo made at
// build time at the header's size and at twice that size; the one closest above the space (in
// device pixels) is scaled to fit.
class LogoHeader : public QWidget {
public:
    static constexpr const char* kAssetPaths[] = {":/assets/images/logo@1x.png",
                                                  ":/assets/images/logo@2x.png"};

    explicit LogoHeader(QWidget* parent = nullptr);

    bool hasImage() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<QImage> m_images;  // smallest first
};

}  // namespace deskhand::ui
