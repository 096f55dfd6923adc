// The reference of bench_startup: a bare Qt window in a program that links Qt Widgets alone.
#include "ExposeWatcher.h"

int main(int argc, char* argv[])
{
    return runBareWindow(argc, argv, monotonicMicroseconds());
}
