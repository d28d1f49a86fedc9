# Read by cpack for each generator: the archives take the flat layout beside the programs
# (component archive), the Debian package the system layout from the root (component deb).
list(GET CPACK_INSTALL_CMAKE_PROJECTS 0 vorstal_build_dir)
list(GET CPACK_INSTALL_CMAKE_PROJECTS 1 vorstal_project)
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_INSTALL_CMAKE_PROJECTS ${vorstal_build_dir} ${vorstal_project} deb /)
  set(CPACK_PACKAGING_INSTALL_PREFIX /)
else()
  set(CPACK_INSTALL_CMAKE_PROJECTS ${vorstal_build_dir} ${vorstal_project} archive /)
endif()
