// The least work that any safe in-place rewrite of a file must do: read it
// whole, write a temporary copy beside it, flush that to disk and rename it
// over the original. Conversions are measured against this.
#ifndef AMX_SAFECOPY_H
#define AMX_SAFECOPY_H

#include <string>

namespace bench {

// Rewrites `path` with its own contents in the safe way; false on any error.
bool SafeCopyInPlace(const std::string& path);

}  // namespace bench

#endif  // AMX_SAFECOPY_H
