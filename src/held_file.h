// Windows: whether a replace or a removal that failed may succeed after a
// short wait, because another program (an image viewer, a virus scanner, a
// search indexer, a sync client) holds the file open for a moment.
#pragma once

// `error` is what GetLastError gave for the failure, `targetAttributes` what
// GetFileAttributesW gives for the name it failed on (INVALID_FILE_ATTRIBUTES
// when that name is gone). The types are DWORD's, without windows.h.
bool isWorthWaitingFor(unsigned long error, unsigned long targetAttributes);
