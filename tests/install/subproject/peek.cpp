// Includes a header of the library's inside, which a consumer must not reach.
#include <vantle/vantle.hpp>

#include PEEK_HEADER

int main() {
  return 0;
}
