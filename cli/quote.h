// SPDX-License-Identifier: MIT
// File names as a shell would read them back, so that no name can pass for
// another or forge a line of output.
#ifndef AMX_QUOTE_H
#define AMX_QUOTE_H

#include <string>

// Returns `name` as it is when it holds nothing a shell treats specially,
// otherwise quoted in the manner of GNU ls --quoting-style=shell-escape (a
// name may come out quoted differently, never reading back as another): in single
// quotes, or double quotes for a name whose only special character is a
// single quote, with control characters and bytes that are not text in the
// locale's encoding written as $'\n' or $'\377'. Text is judged by the
// current C locale (LC_CTYPE).
std::string QuoteName(const std::string& name);

#endif  // AMX_QUOTE_H
