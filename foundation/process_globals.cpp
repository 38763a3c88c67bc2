// The process globals of a program without an application object (the
// driver program, the tests). Nothing else may live in this file: the
// application program defines these two itself, and the linker must then
// have no reason to take this file from the library.
#include "globals.h"

CKvGlobals g_globals("CKvGlobals");
std::wstring g_driveLetters(KV_CANCEL_DRIVE_LETTERS);
