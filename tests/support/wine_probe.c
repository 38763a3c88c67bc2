/* Started once by the test command to learn whether this machine's Wine
   runs programs of this build's kind at all. */
#include <stdio.h>

int main(void)
{
    puts("wine probe ran");
    return 42;
}
