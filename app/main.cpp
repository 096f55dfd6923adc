#include "Startup.h"

int main(int argc, char* argv[])
{
    return tavimo::runTavimo(argc, argv);
}
