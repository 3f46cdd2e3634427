#pragma once

#include <QWidget>

class QTimer;

namespace deskhand::ui {

// A spinning activity indicator of a given radius, animating while shown.
class ActivityIndicator : public QWidget {
public:
    explicit ActivityIndicator(int radius = 10, QWidget* parent = nullptr);

    void setColour(const QColor& colour);
    bool isAnimating() const;
    int radius() const { return m_radius; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int m_radius;
    int m_step = 0;
    QColor m_colour;
    QTimer* m_timer;
};

}  // namespace deskhand::ui
