// Compiled with the usage requirements of one library and one header of another: the build of
// this file proves whether that library can see that header at all.
#include TPV_REACH_HEADER

int main()
{
    return 0;
}
