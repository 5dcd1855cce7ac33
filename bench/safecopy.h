// SPDX-License-Identifier: MIT
// The least work that any safe in-place rewrite of a file must do: read it
// whole, write a temporary copy beside it, flush that to disk and rename it
// over the original. Conversions are measured against this.
#ifndef AMX_SAFECOPY_H
#define AMX_SAFECOPY_H

#include <string>

namespace bench {

// Reads `from` whole and puts its bytes at `to` the safe way: a temporary
// file beside `to`, flushed, then renamed over it. False on any error.
bool SafeCopy(const std::string& from, const std::string& to);

inline bool SafeCopyInPlace(const std::string& path) { return SafeCopy(path, path); }

}  // namespace bench

#endif  // AMX_SAFECOPY_H
