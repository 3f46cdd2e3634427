# The sign-in screen on a real account state against an in-process relay.
target_link_libraries(${name} PRIVATE core_screens)
