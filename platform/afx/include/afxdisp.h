// OLE automation part of the framework subset: only AfxEnableControlContainer (in afxwin.h).
#pragma once
#include <afxwin.h>
