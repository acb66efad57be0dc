// The Win32 subset beyond the registry and synchronisation: kernel32/imagehlp/newdev, user32/gdi32/comctl32.
#pragma once
#include <hostwin/base.h>
#include <hostwin/kernel.h>
#include <hostwin/user.h>
