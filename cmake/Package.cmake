# A Debian package of what cmake/Install.cmake installs: `cpack -G DEB` in the build
# directory, configured with the prefix /usr (scripts/package does both).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelmo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(KELMO_MAINTAINER "kelmo maintainers <maintainers@users.noreply.c-seed-c58512ff.example>"
  CACHE STRING "The Debian package's maintainer, name and address")
set(CPACK_PACKAGE_CONTACT "${KELMO_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KELMO_MAINTAINER}")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the binary links against, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "dosbox, tor")

set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "three in a row for two players joined by a serial cable")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [=[
Squares against circles on a 3 x 3 board: the first to put three marks in a
row wins. As in the DOS game it re-creates, each player sits at his own PC
and the two programs talk over a null-modem cable, byte for byte as the
original did, with a chat line to type to each other.

The cable can be a real serial cable, a connection over TCP, or the emulated
serial port of DOSBox, so that one player can run the DOS original. Without
a second player, a computer player takes the other end, at an easy, a normal
or a perfect level, or two windows on one machine share a cable of their own.]=])

include(CPack)
