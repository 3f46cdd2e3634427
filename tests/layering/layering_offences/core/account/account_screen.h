// Offends: the account layer draws a screen.
#include "core/screens/home_screen.h"
#include "core/ui/style.h"
