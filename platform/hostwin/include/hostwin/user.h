// user32, gdi32 and comctl32 subset over the simulated machine.
#pragma once
#include <hostwin/base.h>
