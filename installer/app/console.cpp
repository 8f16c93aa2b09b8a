/*
 * Flushes the C++ streams and C's stdio, which may buffer separately.
 */
#include "app/console.h"

#include <cstdio>
#include <iostream>

Console::Console() = default;

Console::~Console()
{
    std::cout.flush();
    std::cerr.flush();
    std::fflush(stdout);
    std::fflush(stderr);
}
