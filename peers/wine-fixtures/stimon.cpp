// Still-image monitor stand-in: its command line is the "StillImageMonitor" value under
// RunServices. Records each start with its arguments in stimon.log beside itself, then exits.
#include "fixture_log.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int show)
{
    char line[600];
    wsprintfA(line, "start args=\"%s\" show=%d", fixture::Arguments().c_str(), show);
    fixture::Append("stimon.log", line);
    return 0;
}
