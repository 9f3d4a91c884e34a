// Hooks that RTKLIB's library leaves to its applications; the tests need none of them.
#include "rtklib_reference.h"

extern "C" {
void settime(rtk::gtime_t) {}
void settspan(rtk::gtime_t, rtk::gtime_t) {}
int showmsg(char*, ...) { return 0; }
}
