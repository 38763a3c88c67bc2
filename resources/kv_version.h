// The program's version: the file version of the executable and the text the
// program shows and logs. Shared by the resource script and the code.
#pragma once

#define KV_VERSION_NUMBERS 1, 0, 0, 1
#define KV_VERSION_TEXT "1, 0, 0, 1"
