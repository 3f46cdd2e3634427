# The private X server helper (tests/support/x_session.*) for the tests and benchmarks that need
# a real X server: target x_session, defined once whichever of them includes this first.
include_guard(GLOBAL)
if(APPLE)
    return()
endif()
add_library(x_session STATIC
    ${CMAKE_CURRENT_LIST_DIR}/x_session.cpp
    ${CMAKE_CURRENT_LIST_DIR}/x_session.h
)
target_include_directories(x_session PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(x_session PUBLIC Qt6::Core PRIVATE X11::X11)
set_target_properties(x_session PROPERTIES AUTOMOC OFF)
deskhand_warnings(x_session)
