# The tray menu and the home screen's recent activity: the root and the background shell on the
# real connection to an in-process relay, with a keypad joining through the test peer.
target_link_libraries(${name} PRIVATE core_startup keypad_peer)
