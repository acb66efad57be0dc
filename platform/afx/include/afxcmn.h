// Common controls of the framework subset.
#pragma once
#include <afxwin.h>
#include <commctrl.h>
