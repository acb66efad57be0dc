// Framework extensions: nothing beyond afxwin.h is used.
#pragma once
#include <afxwin.h>
