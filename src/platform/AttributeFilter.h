#pragma once
// Landlock decides who may read and write a file, not who may change its mode, owner, times
// or extended attributes: a confined process could still chmod every file of its user. A
// seccomp filter refuses the system calls that change those attributes through a path; those
// that take a descriptor stay, as a descriptor can only be had through an open Landlock allows.
#include <string>

namespace korvun::platform {

/// Installs the filter on this process and all it starts (no_new_privs is set, as seccomp
/// needs). False (and *error) when the kernel refuses it.
bool refuseAttributeChangesByPath(std::string* error);

} // namespace korvun::platform
