// kernel32, imagehlp and newdev subset over the simulated machine.
#pragma once
#include <hostwin/base.h>
