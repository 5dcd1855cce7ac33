// SPDX-License-Identifier: MIT
// What a new file takes of the file it replaces: its owner and group, its
// extended attributes and ACL through libattr and libacl, and its mode,
// narrowed where one of them cannot go with it; and what a new output
// takes of the input's ACL.
#ifndef AMX_POSIX_ATTRIBUTES_H
#define AMX_POSIX_ATTRIBUTES_H

#include <attr/error_context.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <vector>

#include "amxengine.h"

namespace amx::posix {

constexpr char kAclAccess[] = "system.posix_acl_access";

// The permission bits a new file may get in the place of a file of mode
// `original` (set-id bits included) where it cannot have that file's owner
// (`otherOwner`) or group (`otherGroup`): whoever they were now counts
// among the others (or the new group), who may have no more than each of
// them had. Under another owner the set-user-ID bit goes, and the group and
// the others get no more than the old owner had; under another group the
// set-group-ID bit goes, the others get no more than the old group had, and
// the new group no more than the others had. Where the file goes without an
// ACL, `aclLeast` is the least any of its entries gave (see
// LeastPermissionsOfAcl; 07 for none): the group and the others get no more.
mode_t NarrowedMode(mode_t original, bool otherOwner, bool otherGroup, mode_t aclLeast = 07);

// What the new file went without.
struct NotKept {
    std::vector<AmxAttributeNotKept> attributes;
    AmxOwnershipNotKept ownership;
};

// Gives the new file `fd` the owner, group, extended attributes, ACL and
// mode of the file it replaces, whose status is `original` and whose
// attributes are read through `source` (-1 where it could not be opened);
// `defaultAcl`: files made in the folder may inherit an ACL from it. What
// cannot be kept is in `notKept`. Returns the errno that would leave the new
// file more accessible than the old one, or 0.
int CopyReplacedAttributes(int source, const struct stat& original, bool defaultAcl, int fd,
                           NotKept& notKept);

// A new output, created with the mode the umask allows as far as the input
// `input` (of status `inputStatus`) had it: under another owner or group
// than the input's, that mode is narrowed as a replaced file's would be
// (NarrowedMode); and it keeps the input's access ACL, where the input has
// one, within that mode, or where it cannot (another group, a file system
// without ACLs) gives the group and the others no more than the least the
// ACL gave. Returns the errno that would leave it more accessible, or 0.
int KeepInputsAccess(int input, const struct stat& inputStatus, int fd, NotKept& notKept);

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
