// Offends: colours outside the palette.
const char* kBorder = "border: 1px solid #C7C7CC;";
const QColor kPaper = QColor(0x1E, 0x1E, 0x1E);
