// Read ahead of every source in the POSIX check (VESK_POSIX_CHECK), which hides the GNU and BSD
// extensions of the C library. libstdc++'s headers call two GNU functions in code that its own
// configuration turns on; turned off here, they take their portable paths, and the extensions
// stay out of sight of vesk's own code.
#if __has_include(<bits/c++config.h>)
#include <bits/c++config.h>
#undef _GLIBCXX_USE_PTHREAD_COND_CLOCKWAIT
#undef _GLIBCXX_USE_PTHREAD_MUTEX_CLOCKLOCK
#undef _GLIBCXX_USE_PTHREAD_RWLOCK_CLOCKLOCK
#undef _GLIBCXX_HAVE_LINUX_FUTEX
#endif
