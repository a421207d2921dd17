// A library that is not a plug-in: it exports a function, but not `main`.
#if defined(_WIN32)
#define EXPORTED __declspec(dllexport)
#else
#define EXPORTED __attribute__((visibility("default")))
#endif

extern "C" EXPORTED int notMain() { return 1; }
