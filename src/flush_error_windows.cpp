#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "flush_error.h"

bool flushFailureMayLoseData(unsigned long error) {
    switch (error) {
        case ERROR_INVALID_FUNCTION:  // the file system has no flush
        case ERROR_NOT_SUPPORTED:
        case ERROR_INVALID_PARAMETER:  // Wine's answer where the system's flush says EINVAL
            return false;
        default: return true;
    }
}
