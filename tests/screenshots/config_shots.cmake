# The home screen and the YAML editor on the real connection to an in-process relay, with a
# keypad joining through the test peer.
target_link_libraries(${name} PRIVATE core_screens core_editor keypad_peer)
