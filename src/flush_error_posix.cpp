#include <cerrno>

#include "flush_error.h"

bool flushFailureMayLoseData(unsigned long error) {
    switch (error) {
        case EINVAL:  // the file is of a kind that cannot be flushed
        case ENOSYS:
        case ENOTSUP:
#if EOPNOTSUPP != ENOTSUP
        case EOPNOTSUPP:
#endif
            return false;
        default: return true;  // EIO above all: a write the disk or the share lost
    }
}
