/*
 * Folds a task family and an index into one code.
 */
#include "progress.h"

int IndexedTaskCode(int base, int index, int mainImageIndex) {
  int i = index & 0xFF;
  // With main image row 2, erasing row 4 gives 29 + 1 + 4 - 2 = 32.
  if (base == TASK_ERASE_IMAGE_BASE || base == TASK_WRITE_IMAGE_BASE) return base + 1 + i - mainImageIndex;
  return base + i;
}
