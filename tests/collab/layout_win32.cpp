// Compiled (never run) for the 32-bit Windows target: the static assertions are the test.
#include "RecordLayout.h"
#include <atlbase.h>
