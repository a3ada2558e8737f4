// Owned copies of texts, for the names that devices and robots keep.
#pragma once

namespace vantle {

// A new[] copy of the text (an absent text counts as the empty one); nullptr when memory ran out.
// The caller releases it with delete[].
char* _text_copy(const char* text);

}  // namespace vantle
