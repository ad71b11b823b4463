#ifndef NOMINMAX
#define NOMINMAX
#endif
#include "held_file.h"

#include <windows.h>

bool isWorthWaitingFor(unsigned long error, unsigned long targetAttributes) {
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return true;
    if (error != ERROR_ACCESS_DENIED) return false;
    // Access denied is also the answer for a read-only file or a folder,
    // which no wait mends; for a plain file, or a name another program has
    // just deleted but still holds open, it is a hold.
    return targetAttributes == INVALID_FILE_ATTRIBUTES ||
           (targetAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) == 0;
}
