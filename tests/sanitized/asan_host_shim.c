/* Preloaded into a host after the AddressSanitizer runtime, so the host does not hang.

   Preloaded, clang 14's runtime initialises last, at the first malloc, and in Ardour
   that is inside a library constructor's bindtextdomain(), under glibc's gettext lock.
   The runtime then looks up swift_demangle, and the dlerror() that clears the failed
   lookup translates its message under that same lock, breaking it: the host hangs at
   its own bindtextdomain(). Found here, the lookup leaves no error to translate.
   Returning nothing leaves every name to the runtime's C++ demangler. */

#include <stddef.h>

char* swift_demangle (const char* mangled, size_t length, char* out, size_t* outLength, unsigned flags)
{
    (void) mangled;
    (void) length;
    (void) out;
    (void) outLength;
    (void) flags;
    return NULL;
}
