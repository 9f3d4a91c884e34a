// The three symbols RTKLIB's library expects its applications to provide.
#include "rtklib_reference.h"

extern "C" {
void settime(rtk_gtime_t) {}
void settspan(rtk_gtime_t, rtk_gtime_t) {}
int showmsg(const char*, ...) { return 0; }
}
