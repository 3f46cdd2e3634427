// Systems without an application delegate: closing the last window quits through Qt alone.
#include "runner/app_delegate.h"

namespace deskhand {

void installAppDelegate() {}

}  // namespace deskhand
