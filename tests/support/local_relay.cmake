# The local Relay service as an in-process test fixture: tests link local_relay_fixture and use
# deskhand::testing::LocalRelay (tests/support/local_relay.h).
include_guard(GLOBAL)
add_library(local_relay_fixture STATIC
    ${CMAKE_CURRENT_LIST_DIR}/local_relay.cpp
    ${CMAKE_CURRENT_LIST_DIR}/local_relay.h
    ${CMAKE_CURRENT_LIST_DIR}/freezing_proxy.cpp
    ${CMAKE_CURRENT_LIST_DIR}/freezing_proxy.h
)
set_target_properties(local_relay_fixture PROPERTIES AUTOMOC OFF)
target_include_directories(local_relay_fixture PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(local_relay_fixture PUBLIC relay_server relay_proto gRPC::grpc++)
deskhand_warnings(local_relay_fixture)
