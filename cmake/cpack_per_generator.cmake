# Read by cpack once per generator: the .deb takes the "debian" install
# component (the layout Debian asks for) from an install into /usr.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_INSTALL_CMAKE_PROJECTS "${CPACK_PGTA2JPEG_BINARY_DIR};pgta2jpeg;debian;/")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
endif()
