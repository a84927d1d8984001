// Program entry; the start-up sequence is system/startup.cpp.
#include "system/startup.h"

int main(int argc, char** argv)
{
    pbx_main(argc, argv);
}
