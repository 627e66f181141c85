# Run by `cmake --install` (see Install.cmake): writes the polkit policy for the prefix being
# installed to and installs it. file(INSTALL) adds DESTDIR itself; the policy names the path the
# helper has once the tree is in place, without DESTDIR.
#
# In: KORVUN_POLICY_TEMPLATE, KORVUN_POLICY_STAGING (a folder of the build tree),
#     KORVUN_POLICY_INSTALL_DIR and KORVUN_HELPER_INSTALL_DIR (relative to the prefix, or absolute).
get_filename_component(korvun_prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)

function(korvun_under_prefix out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${korvun_prefix}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

korvun_under_prefix(korvun_helper_dir "${KORVUN_HELPER_INSTALL_DIR}")
korvun_under_prefix(korvun_policy_dir "${KORVUN_POLICY_INSTALL_DIR}")
set(KORVUN_HELPER_INSTALL_PATH "${korvun_helper_dir}/korvun-helper")

# One staging file per prefix and DESTDIR, so that installs made at the same time from one build
# tree (a package being built while a test installs elsewhere) never take each other's policy.
string(MD5 korvun_staging_key "${korvun_prefix}|$ENV{DESTDIR}")
set(korvun_staged "${KORVUN_POLICY_STAGING}/${korvun_staging_key}/org.korvun.helper.policy")
configure_file("${KORVUN_POLICY_TEMPLATE}" "${korvun_staged}" @ONLY)
file(INSTALL DESTINATION "${korvun_policy_dir}" TYPE FILE FILES "${korvun_staged}"
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
