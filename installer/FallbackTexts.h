// Texts by number that only the resource library holds. Without the library (or with one that
// lacks them) these stand in, so that no box or status line is left empty.
#pragma once

#include "res/resource.h"

// Text 3 is both the status line after the sequence and the text of the fatal box on a system
// that is not Windows Me: it must be true in both places, so it claims no success.
constexpr char szFallbackEnded[] = "Setup has ended.";
constexpr char szFallbackAppRunning[] = "CV Pictora Pro is running. Please close it and run Setup again.";

inline const char *FallbackText(unsigned nID) {
  switch (nID) {
    case IDS_SETUP_ENDED: return szFallbackEnded;
    case IDS_APP_RUNNING: return szFallbackAppRunning;
    default: return nullptr;
  }
}
