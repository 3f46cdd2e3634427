# Every package the build uses, found once here (included by the top CMakeLists.txt before any
# part). The parts link only the targets these define; none of them calls find_package. The
# imported targets are made in the top directory, so every part below sees them.
#
# On Linux, what scripts/setup installs is required: a missing package stops the configure with
# the Debian package to install instead of quietly building less.

# deskhand_require(FOUND_VARIABLE "what" "Debian package"): stops the configure when a package
# the build needs on this platform is missing.
function(deskhand_require found what package)
    if(NOT ${found})
        message(FATAL_ERROR "${what} is missing: install the Debian package ${package} "
                            "(bash scripts/setup installs everything the build needs)")
    endif()
endfunction()

# Qt, with the coroutine glue and the keychain.
set(DESKHAND_QT_COMPONENTS Core Gui Widgets Svg Network Concurrent Test)
if(NOT APPLE)
    # logind's PrepareForSleep on the system bus.
    list(APPEND DESKHAND_QT_COMPONENTS DBus)
endif()
find_package(Qt6 REQUIRED COMPONENTS ${DESKHAND_QT_COMPONENTS})
find_package(QCoro6 REQUIRED COMPONENTS Core)
find_package(Qt6Keychain REQUIRED)

# QScintilla ships no CMake package: its headers sit under Qt's include folder (Qsci/) and its
# library is qscintilla2_qt6. Target QScintilla::QScintilla.
get_target_property(DESKHAND_QT_INCLUDES Qt6::Core INTERFACE_INCLUDE_DIRECTORIES)
find_path(QSCINTILLA_INCLUDE_DIR Qsci/qsciscintilla.h HINTS ${DESKHAND_QT_INCLUDES}
          PATH_SUFFIXES qt6 REQUIRED)
find_library(QSCINTILLA_LIBRARY NAMES qscintilla2_qt6 qscintilla2 REQUIRED)
add_library(QScintilla::QScintilla UNKNOWN IMPORTED)
set_target_properties(QScintilla::QScintilla PROPERTIES
    IMPORTED_LOCATION ${QSCINTILLA_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${QSCINTILLA_INCLUDE_DIR}
    INTERFACE_LINK_LIBRARIES Qt6::Widgets)

# The Relay service's protocol, and what the local relay keeps its data and keys with.
find_package(Protobuf REQUIRED)
find_package(gRPC CONFIG REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(SQLite3 REQUIRED)

# Text: JSON, the keypad's YAML, grapheme clusters.
find_package(nlohmann_json 3 REQUIRED)
find_package(yaml-cpp REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc)
find_package(Threads REQUIRED)

# X11 (Xlib, XTest, XDamage): the host bridge's desktop backend, the runner's backend choice,
# the tests and benchmarks on a real X server. Not on macOS.
if(NOT APPLE)
    find_package(X11)
    deskhand_require(X11_FOUND "Xlib" libx11-dev)
    deskhand_require(X11_Xtst_FOUND "The XTest extension library" libxtst-dev)
    # URLs go to their application through GIO, which says whether one was started.
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(GIO IMPORTED_TARGET GLOBAL gio-2.0)
    deskhand_require(GIO_FOUND "GIO" libglib2.0-dev)
    # The X11 backend writes application icons as PNG.
    find_package(PNG)
    deskhand_require(PNG_FOUND "libpng" libpng-dev)
endif()

# The logo and the tray icons are drawn from their SVGs at build time.
find_program(RSVG_CONVERT rsvg-convert)
deskhand_require(RSVG_CONVERT "rsvg-convert" librsvg2-bin)

if(DESKHAND_BUILD_TESTS)
    find_package(GTest REQUIRED)
    if(NOT APPLE)
        # The X server, window manager and input tool of the tests on a real display.
        find_program(DESKHAND_XVFB Xvfb)
        deskhand_require(DESKHAND_XVFB "Xvfb" xvfb)
        find_program(DESKHAND_OPENBOX openbox)
        deskhand_require(DESKHAND_OPENBOX "The openbox window manager" openbox)
        find_program(DESKHAND_XDOTOOL xdotool)
        deskhand_require(DESKHAND_XDOTOOL "xdotool" xdotool)
    endif()
endif()

if(DESKHAND_BUILD_BENCH)
    find_package(benchmark)
    deskhand_require(benchmark_FOUND "Google Benchmark" libbenchmark-dev)
    if(NOT APPLE)
        deskhand_require(X11_Xdamage_FOUND "The XDamage extension library" libxdamage-dev)
    endif()
endif()
