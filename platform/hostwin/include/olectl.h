// Host build: self-registration result codes.
#pragma once
#include <ole2.h>

#ifndef SELFREG_E_CLASS
#define SELFREG_E_CLASS _HRESULT_TYPEDEF_(0x80040201L)
#endif

// What a self-registering server exports.
STDAPI DllRegisterServer();
STDAPI DllUnregisterServer();
