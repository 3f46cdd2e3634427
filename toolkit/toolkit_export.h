#pragma once

#if defined(_WIN32)
#define TOOLKIT_EXPORT
#else
#define TOOLKIT_EXPORT __attribute__((visibility("default")))
#endif
