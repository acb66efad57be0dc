// kernel32/user32/gdi32/imagehlp/newdev subset used by the installer and its stand-ins.
#pragma once
#include <hostwin/base.h>
