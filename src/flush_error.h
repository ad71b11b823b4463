// Whether a failed flush to the disk may have lost what was written, or
// says only that the file system cannot flush at all (a FAT driver, a
// pseudo file system, some network shares), where the data are then as safe
// as that file system makes them.
#pragma once

// `error` is errno on POSIX and what GetLastError gave on Windows.
bool flushFailureMayLoseData(unsigned long error);
