// Host build: the Win32 subset that our sources call, over the simulated machine.
#pragma once
#include <hostwin/base.h>
#include <hostwin/registry.h>
#include <hostwin/sync.h>
#include <hostwin/win32.h>
