// A small test harness in the manner of Wine's own (ok, todo_wine): one source, built against the
// simulated Windows for the host and with mingw-w64 for Windows, run under Wine.
//
// Every assertion states what Windows Me does. Where Wine is known to do otherwise, the assertion
// sits in a todo_wine("why") block: under Wine it is expected to fail (and an unexpected pass is an
// error, so the mark cannot go stale); on the host it is an ordinary assertion.
//
// Output, one line per case: "<file>:<line> <function>: <what> ok|FAILED|todo (why)|TODO PASSED".
// The last line is "conformance: N cases, F failed, T marked, P todo passed, M functions".
#pragma once
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#ifndef ERROR_DLL_NOT_FOUND
#define ERROR_DLL_NOT_FOUND 1157L
#endif

namespace conform {

struct State {
  const char *function = "";
  const char *todo = nullptr;  // the reason of the todo_wine block the case sits in
  bool on_wine = false;
  int cases = 0, failed = 0, marked = 0, todo_passed = 0, functions = 0;
};
State &state();

// Cases below count for this function (a name of the simulation's API).
void covers(const char *function);
void check(const char *file, int line, bool passed, const char *format, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 4, 5)))
#endif
    ;

struct TodoBlock {
  const char *saved;
  bool once = true;
  explicit TodoBlock(const char *why) : saved(state().todo) {
    if (state().on_wine) state().todo = why;
  }
  ~TodoBlock() { state().todo = saved; }
};

// Fixture helpers, the same calls on both sides.
std::string work(const char *name);  // "<current folder>\WORK\<name>"
void write_file(const std::string &path, const std::string &content);
std::string read_file(const std::string &path);
bool same_text_nocase(const char *a, const char *b);
bool ends_with_nocase(const std::string &s, const std::string &tail);

// The case groups, one per area of the API.
void kernel_cases();
void file_cases();
void registry_cases();
void module_cases();
void user_cases();
void gdi_paint_cases(HDC dc);  // inside WM_PAINT
void com_cases();

}  // namespace conform

#define ok(cond, ...) conform::check(__FILE__, __LINE__, (cond), __VA_ARGS__)
#define todo_wine(why) for (conform::TodoBlock todo_block_(why); todo_block_.once; todo_block_.once = false)
