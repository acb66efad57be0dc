// Framework headers shared by every source of the program.
#pragma once

#include <afxwin.h>   // core and standard components
#include <afxext.h>   // extensions
#include <afxdisp.h>  // control container
#include <afxcmn.h>   // common controls
