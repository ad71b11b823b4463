# The Debian package: `cpack -G DEB` (or plain `cpack`, beside the tarball)
# in the build folder makes pgta2jpeg_VERSION_ARCH.deb, installing
# /usr/bin/pgta2jpeg, the gzipped man page, and the copyright file and
# changelog Debian asks for. Its files form the install component "debian",
# which a plain `cmake --install` leaves out.
set(debian_dir ${CMAKE_BINARY_DIR}/debian)
file(MAKE_DIRECTORY ${debian_dir})

# The copyright file in Debian's machine-readable format, from LICENSE.
file(STRINGS LICENSE license_lines)
list(FILTER license_lines INCLUDE REGEX "^Copyright \\(c\\) ")
list(GET license_lines 0 copyright_line)
string(REGEX REPLACE "^Copyright \\(c\\) " "" copyright_holders "${copyright_line}")
file(READ LICENSE license_text)
string(FIND "${license_text}" "Permission is hereby granted" permission_at)
string(SUBSTRING "${license_text}" ${permission_at} -1 permission_text)
string(STRIP "${permission_text}" permission_text)
string(REGEX REPLACE "\n\n" "\n.\n" permission_text "${permission_text}")
string(REGEX REPLACE "\n" "\n " permission_text "${permission_text}")
file(WRITE ${debian_dir}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}

Files: *
Copyright: ${copyright_holders}
License: Expat
 ${permission_text}
")

# Debian keeps man pages and changelogs gzipped, without a time stamp.
foreach(file IN ITEMS ${CMAKE_BINARY_DIR}/pgta2jpeg.1 ${CMAKE_SOURCE_DIR}/packaging/changelog)
  get_filename_component(name ${file} NAME)
  execute_process(COMMAND gzip -9n -c INPUT_FILE ${file} OUTPUT_FILE ${debian_dir}/${name}.gz
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()

install(TARGETS pgta2jpeg RUNTIME DESTINATION bin COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${debian_dir}/pgta2jpeg.1.gz DESTINATION share/man/man1
        COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${debian_dir}/copyright ${debian_dir}/changelog.gz
        DESTINATION share/doc/pgta2jpeg COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The pgta2jpeg developers <pgta2jpeg@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "extract the JPEG images from Snapmatic photo files")
set(CPACK_PACKAGE_DESCRIPTION
"pgta2jpeg converts every Snapmatic photo file in the current directory
(a file whose name begins with PGTA and which holds a JFIF image after
other data) into a plain JPEG file beside it, named after the input with
_img.jpeg, and reports each file in one line. The image is copied byte for
byte; inputs are only read, and outputs appear whole or not at all.")
# The build the .deb installs from, also when cpack writes elsewhere (-B).
set(CPACK_PGTA2JPEG_BINARY_DIR ${CMAKE_BINARY_DIR})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/cpack_per_generator.cmake)
