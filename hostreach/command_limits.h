#pragma once

// Bounds on the work one call may ask for. The bridge runs on the main thread and pauses
// between keys and characters, so an unbounded call would freeze the program's window; a call
// beyond a bound is refused before anything is pressed.

#include <cstddef>

namespace deskhand {

// The most keys one "simulateKeystroke" call presses (each is followed by a 10 ms pause).
inline constexpr std::size_t kMaxKeystrokeKeys = 64;

// The most characters (grapheme clusters) typed one by one when a text cannot be pasted
// (each is followed by a 100 ms pause). A pasted text has no bound of its own.
inline constexpr std::size_t kMaxCharacterTypingLength = 100;

}  // namespace deskhand
