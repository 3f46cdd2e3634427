# The permission line under the logo and on the home screen: the configuration screens, the
# real host bridge over the fake system, and the relay's keypad peer for the home screen.
target_link_libraries(${name} PRIVATE core_screens hostreach_fake hostreach keypad_peer)
