// Host build: COM and OLE Automation together, as generated interface headers expect.
#pragma once
#include <objbase.h>
#include <oleauto.h>
