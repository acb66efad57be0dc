// Host only: the extension object's server as a test or demo sees it.
#pragma once
#include <windows.h>

// Puts CLSID_CollabExtension into the host COM class table (served by this library's
// DllGetClassObject), or takes it out again.
extern "C" DECLSPEC_EXPORT HRESULT CollabExtensionRegisterClass();
extern "C" DECLSPEC_EXPORT void CollabExtensionUnregisterClass();
// Successful AttachCollaborator calls so far, over all extension objects of this process.
extern "C" DECLSPEC_EXPORT LONG CollabExtensionAttachCount();
