// A bridge that speaks protocol 1, for the test that a tool refuses a
// bridge of another version clearly.
#include "ostrel/host/bridge.h"

int main(int argc, char** argv) { return argc >= 4 ? ostrel::runBridge(argv[2], 1) : 2; }
