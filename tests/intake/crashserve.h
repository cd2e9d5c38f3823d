#pragma once
// tavro-crashrun serve: the crash walks' runs forked from one process that has loaded, once, what
// every run needs (see crashserve.cpp for the protocol).

namespace tavro::test {

// `run` is what `tavro-crashrun MODE` runs: each child calls it with {argv[0], MODE} and ends
// with what it answers. argv: {program, "serve", options...}.
int serveCrashRuns(int argc, char** argv, int (*run)(int argc, char** argv));

}  // namespace tavro::test
