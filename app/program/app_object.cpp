// The program's three process-wide objects, in the one order the whole
// process relies on: the globals' classification before the application
// object, the drive letters after it (and so destroyed before it).
#include "app_services.h"
#include "globals.h"

CKvGlobals g_globals("CKvGlobals");
CKvUpdaterApp theApp;
std::wstring g_driveLetters(KV_CANCEL_DRIVE_LETTERS);
