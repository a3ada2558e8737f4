// Owned copies of texts.
#include "vantle/devices/text.hpp"

#include <cstddef>
#include <cstring>
#include <new>

namespace vantle {

// Counts the terminator in the size, so even an empty text allocates one byte, and nothrow new
// reports failure as null.
char* _text_copy(const char* text) {
  if (text == nullptr) text = "";
  const std::size_t size = std::strlen(text) + 1;
  char* copy = new (std::nothrow) char[size];
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

}  // namespace vantle
