// mepatch: the application object.
#pragma once

#include "StdAfx.h"

class CPatchApp : public CWinApp {
 public:
  CPatchApp();
  virtual BOOL InitInstance();

  DECLARE_MESSAGE_MAP()
};
