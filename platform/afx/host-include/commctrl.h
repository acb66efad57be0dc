// The simulated platform declares this header's API in windows.h.
#pragma once
#include <windows.h>
