// Host build: newdev over the simulated machine (declared with kernel32 in hostwin/kernel.h).
#pragma once
#include <windows.h>
