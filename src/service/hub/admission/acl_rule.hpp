// Whether a file's or folder's security descriptor lets anyone but the trusted principals
// change it. Pure: the Windows back-end (windows/acl_check.cpp) reads the descriptor and
// describes it in these terms; the verdict is made here and tested in a table.
//
// Windows' loader trusts the launched program's folder: it looks for DLLs there first and
// reads <program>.local, <program>.config and <program>.manifest from it. Whoever may add,
// replace, rename or delete files in that folder, or change the program file, or change who
// may, can have their own code run under the service's account beside the hashed program.
// Whoever may rename or replace any folder above it can do the same: move "C:\Tools" away and
// build another "C:\Tools\Prog" with a DLL of their own beside a copy of the program. So the
// program and every folder from the drive's root down to it must be changeable only by SYSTEM,
// Administrators, TrustedInstaller and the service's own SID. A drive's root is held to less:
// ordinary users may add folders to it on a default install (that adds no name on the
// program's path), so there only an untrusted owner and, for others, the rights to delete what
// it holds or to change who may are refused.
#pragma once

#include <cstdint>
#include <span>

namespace orvane::hub {

// Access bits (winnt.h values) that let a principal change a file or folder or what it
// contains: write data / add file, append data / add subfolder, delete child, delete, write
// DAC, write owner, generic write, generic all. Reading, listing, traversing, executing and
// changing attributes or timestamps are not among them.
inline constexpr std::uint32_t CHANGE_RIGHTS = 0x00000002u    // FILE_WRITE_DATA, FILE_ADD_FILE
                                             | 0x00000004u    // FILE_APPEND_DATA, FILE_ADD_SUBDIRECTORY
                                             | 0x00000040u    // FILE_DELETE_CHILD
                                             | 0x00010000u    // DELETE
                                             | 0x00040000u    // WRITE_DAC
                                             | 0x00080000u    // WRITE_OWNER
                                             | 0x10000000u    // GENERIC_ALL
                                             | 0x40000000u;   // GENERIC_WRITE

// What others may hold on a drive's root: everything but deleting what it holds, changing its
// permissions or owner, and the generic rights that include those.
inline constexpr std::uint32_t ROOT_CHANGE_RIGHTS = 0x00000040u    // FILE_DELETE_CHILD
                                                  | 0x00040000u    // WRITE_DAC
                                                  | 0x00080000u    // WRITE_OWNER
                                                  | 0x10000000u    // GENERIC_ALL
                                                  | 0x40000000u;   // GENERIC_WRITE

// Where on the program's path the object lies. The root, when it is the program's own folder,
// is held to the full rule: the loader reads from it.
enum class PathPlace { ProgramOrFolder, DriveRoot };

// One access control entry as the rule needs it.
struct AceSummary {
    bool allows = false;        // an allowing entry of any kind; denying and audit entries are false
    bool inherit_only = false;  // applies only to objects created inside, not to this one
    bool trusted = false;       // the entry's principal is SYSTEM, Administrators, TrustedInstaller or the service's SID
    std::uint32_t mask = 0;
};

struct SecuritySummary {
    bool owner_trusted = false;  // the owner may always change the permissions
    bool has_dacl = false;       // no DACL at all grants everyone everything
    std::span<const AceSummary> aces;
};

// True when someone other than the trusted principals may change the object. Denying entries
// are not weighed against allowing ones: any allowing entry for another principal with a
// change right (CHANGE_RIGHTS, or ROOT_CHANGE_RIGHTS at a drive's root) is enough, whatever
// comes before it. The rule errs towards refusing.
bool changeable_by_others(const SecuritySummary& security, PathPlace place = PathPlace::ProgramOrFolder);

}  // namespace orvane::hub
