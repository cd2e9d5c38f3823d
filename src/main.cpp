// Tavro Server. The shell does the work: see shell/entry.h.

#include "shell/entry.h"

int main(int argc, char** argv) { return tavro::Main(argc, argv); }
