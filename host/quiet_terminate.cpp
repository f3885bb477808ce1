// The terminate handler of the library's own C++ runtime.
//
// libstdc++ is linked into the shared library statically and none of its
// names are exported, so the runtime, and its terminate handler, are the
// library's private copy. Its default handler prints the type of the
// exception and its what() text to the caller's standard error before it
// aborts; to name the type it pulls in the runtime's whole symbol
// demangler, about a fifth of the firmware library. The library never lets
// an exception leave a call (every entry point catches), so std::terminate
// is reached only by a fault of the library itself, and then aborting at
// once, without writing to a descriptor of the caller's, is all it should
// do. Defining the handler here keeps the archive's verbose one, and the
// demangler with it, out of the link. Only the shared library carries this
// file: the tests, which link the code statically with the system's shared
// libstdc++, keep the runtime's own handler and its messages.
#include <cstdlib>
#include <exception>

namespace __gnu_cxx {
void __verbose_terminate_handler() {
    std::abort();
}
} // namespace __gnu_cxx
