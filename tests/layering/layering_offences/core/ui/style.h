// Holds: the palette names its colours.
inline constexpr QRgb blue = qRgb(0x00, 0x7A, 0xFF);
