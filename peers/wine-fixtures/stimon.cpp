// Still-image monitor stand-in: its command line is the "StillImageMonitor" value under
// RunServices. Records each start with its arguments, show command and whole command line in
// stimon.log beside itself, then exits.
#include "fixture_log.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int show)
{
    const std::string line = "start args=\"" + fixture::Arguments() + "\" show=" + std::to_string(show) +
                             " cmdline=\"" + GetCommandLineA() + "\"";
    fixture::Append("stimon.log", line);
    return 0;
}
