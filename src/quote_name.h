// How file names appear in report lines.
#pragma once

#include <string>
#include <string_view>

// Returns `name` in double quotation marks, escaped so that the result is one
// line of valid UTF-8 that cannot steer a terminal and that can be read back
// to the exact bytes: \" \\ \n \r \t, \xHH for other control bytes, DEL and
// every byte that is not part of valid UTF-8, \u0080-\u009f for C1 controls.
std::string quoteName(std::string_view name);
