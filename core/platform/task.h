#pragma once

// The asynchronous operation type of the core: a QCoro task, started eagerly when called and
// completed on the main event loop. A task whose handle is dropped runs to completion by itself.
#include <qcoro/qcorotask.h>

namespace deskhand {

template <class T = void>
using Task = QCoro::Task<T>;

}  // namespace deskhand
