// Program entry; the start-up sequence is app/startup.cpp.
#include "app/startup.h"

int main(int argc, char** argv)
{
    pbx_main(argc, argv);
}
