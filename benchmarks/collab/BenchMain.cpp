// The benchmark's program: everything else, the callbacks and the floors included, is in a shared
// library beside the module's, so that every call measured goes the distance a module's call goes
// on the target (see CMakeLists.txt).
int CollabBenchMain(int argc, char **argv);  // BenchSupport.h

int main(int argc, char **argv) { return CollabBenchMain(argc, argv); }
