/*
 * Tests existence through the file attributes, so a directory counts too.
 */
#include <shlwapi.h>

BOOL PathFileExistsW(LPCWSTR path) {
  if (!path) return FALSE;
  return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}
