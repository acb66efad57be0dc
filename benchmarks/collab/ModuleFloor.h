// Floors made from a shared library: see ModuleFloor.cpp.
#pragma once

#include <windows.h>

#include "Collaboration.h"

// AddRef, call and Release on p[0], then a call on p[1] to p[n]: the held-publisher floor.
__attribute__((visibility("default"))) void HeldPublisherCallsFromModule(ICollaboratorCallback *const *p, int n,
                                                                        int message);
// The record taken by value and passed on: the two-copy floor.
__attribute__((visibility("default"))) HRESULT ForwardTonemapFromModule(ICollaboratorCallback *cb, int message,
                                                                       tagTtoneMap t);
