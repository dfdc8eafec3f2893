// Linked into the engine and every program or DLL it carries (vek_small_binary
// in cmake/EngineSize.cmake), never into a layer's library.
//
// The C++ run time's default terminate handler writes the demangled type of
// the escaping exception to stderr, which a GUI program does not have, and
// brings the demangler with it (some 50 KB a binary). This definition takes
// its place in the link; it ends the process with std::abort as the default
// one does after its message. The engine installs its own handler at start
// (foundation/DllHardening.cpp).
#include <cstdlib>
#include <exception>

namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
} // namespace __gnu_cxx
