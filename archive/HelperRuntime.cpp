// Linked into the extraction helper programs, which are built without
// exceptions. The C++ run time's own throwing paths (a string or vector past
// its limit, memory exhausted) would bring its whole exception machinery into
// each helper, and with it the thread library it locks with: four fifths of a
// helper. These take their place in the link and end the process as the
// uncaught exception did (std::terminate's std::abort).
#include <cstdlib>
#include <new>

namespace std {
[[noreturn]] void __throw_bad_alloc() { std::abort(); }
[[noreturn]] void __throw_bad_array_new_length() { std::abort(); }
[[noreturn]] void __throw_length_error(const char*) { std::abort(); }
[[noreturn]] void __throw_logic_error(const char*) { std::abort(); }
[[noreturn]] void __throw_out_of_range(const char*) { std::abort(); }
[[noreturn]] void __throw_out_of_range_fmt(const char*, ...) { std::abort(); }
[[noreturn]] void __throw_invalid_argument(const char*) { std::abort(); }
} // namespace std

// The run time's operator new throws std::bad_alloc; this one ends the
// process where that exception would have.
void* operator new(std::size_t size) {
  if (void* block = std::malloc(size ? size : 1)) return block;
  std::abort();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
