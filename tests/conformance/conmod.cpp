// A library of the conformance program: one export and resources of its own.
#include <windows.h>

#ifndef DECLSPEC_EXPORT
#define DECLSPEC_EXPORT __declspec(dllexport)
#endif

extern "C" DECLSPEC_EXPORT int conmod_answer() { return 42; }
