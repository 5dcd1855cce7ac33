// SPDX-License-Identifier: MIT
// The extended attributes and the ACL of a replaced file, copied to the new
// one through libattr and libacl, and what is left of its permissions where
// an ACL cannot go with it.
#ifndef AMX_POSIX_ATTRIBUTES_H
#define AMX_POSIX_ATTRIBUTES_H

#include <attr/error_context.h>
#include <sys/types.h>

#include <vector>

#include "amxengine.h"

namespace amx::posix {

constexpr char kAclAccess[] = "system.posix_acl_access";

// What /etc/xattr.conf says of the attribute `name`: ATTR_ACTION_SKIP,
// ATTR_ACTION_PERMISSIONS (an ACL of some kind), or 0. libattr reads the
// file on its first question, into state of its own that nothing guards: a
// batch's threads ask one at a time.
int SystemAction(const char* name, error_context* context);

// Copies the extended attributes of `source` but the ACLs to `fd`; returns
// those it could not copy.
std::vector<AmxAttributeNotKept> CopyExtendedAttributes(int source, int fd);

// Copies the access ACL of `source`, together with its permission bits, to
// `fd`; returns the errno of the failure, or 0.
int CopyAccessAcl(int source, int fd);

// The least permissions the access ACL of `fd` gives anyone but the owner:
// the owning group, each named user and group (each limited by the mask),
// and everyone else; 0 when it cannot be read. Without the ACL, the mode's
// group and other bits reach whom its entries named, a user it denied
// included, so they may give no more than this.
mode_t LeastPermissionsOfAcl(int fd);

// Whether `fd` holds an access ACL beyond its permission bits (1), none
// (0), or cannot tell (-1). A regular file has no default ACL.
int HoldsAcl(int fd);

// The new file goes without the ACL of the file it replaces, and must be no
// more accessible than that file was: it gets `mode`, which the caller made
// no more than the ACL gave, and any ACL it took from its folder goes.
// Returns the errno that leaves it more accessible, or 0.
int NoMoreAccessWithoutAcl(int fd, mode_t mode);

}  // namespace amx::posix

#endif  // AMX_POSIX_ATTRIBUTES_H
