// Objects of static storage of the application and the solve context over them.
#include "app/app_state.h"

#include <iostream>

#include "app/solve_step.h"
#include "platform/system_time.h"

std::atomic<bool> g_running{true};
const char version_str[12] = "v2024.05.17";
FileStream logPOS;
FileStream logOSR;

namespace {

SolveContext g_applicationContext(&logging, &logPOS, &logOSR, &std::cout, &std::cerr,
                                  [] { return platform::unixTimeSeconds(); });

}  // namespace

SolveContext& applicationContext() { return g_applicationContext; }
