// Text replacement for the lean library's firmware operations, which hand
// the firmware-upgrade library a tracker's address under another scheme.
#pragma once

// Replaces the first occurrence of `pattern` in `text` by `replacement`, in
// place. Nothing happens when the pattern does not occur, and nothing when
// the text or the result would not fit the 264-byte work buffer (terminator
// included). A result longer than the text needs room in the caller's buffer.
void replace_first(char* text, const char* pattern, const char* replacement);
