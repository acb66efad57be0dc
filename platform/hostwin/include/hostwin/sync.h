// Interlocked counters, critical sections and module notifications.
#pragma once
#include <hostwin/base.h>
