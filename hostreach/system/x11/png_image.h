#pragma once

#include <QImage>
#include <cstdint>
#include <optional>
#include <vector>

namespace deskhand {

// The image as PNG (8-bit RGBA), written with libpng directly: Qt's image writer loads every
// image format plugin (Qt Svg among them) to ask whether one of them writes PNG better.
std::optional<std::vector<std::uint8_t>> encodePng(const QImage& image);

}  // namespace deskhand
