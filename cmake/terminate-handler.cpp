// The handler std::terminate calls when a C++ exception finds no handler. libstdc++'s default
// one writes the exception's type to stderr through its demangler, which brings the demangler
// and a printf along (about 60 KB of every binary); these programs and libraries have no console
// to show it on. This one ends the process as the default one does after its message: abort.
#include <cstdlib>

namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx
