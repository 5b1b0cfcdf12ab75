# The Debian package: `cpack -G DEB` in a build folder makes tavrin-pictor-view_<version>_<arch>.deb
# from what `cmake --install` puts under /usr. dpkg-shlibdeps (Debian dpkg-dev) works out the
# libraries the binary links; Depends adds what it cannot see.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavrin-pictor-view)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tavrin maintainers")
set(CPACK_PACKAGE_CONTACT "Tavrin maintainers <maintainers@example.com>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://www.example.com/tavrin")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "picture browser with thumbnails, slide show and wallpaper")
set(CPACK_PACKAGE_DESCRIPTION_FILE ${CMAKE_CURRENT_LIST_DIR}/description.txt)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Debug builds carry their symbols in the binary; the package never needs them.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Text in WMF pictures is drawn with the URW base fonts, named by the program's own font map;
# GraphicsMagick itself only recommends them. Qt's X11 platform plugin and its GIF, ICO and JPEG
# readers are in libqt6gui6, which shlibdeps finds; its Wayland platform plugin, which Qt
# prefers on a Wayland desktop, is a package of its own that no linked library names.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-urw-base35, qt6-wayland")
# gsettings sets the wallpaper on GNOME, Unity, Budgie, Cinnamon and MATE; feh or xwallpaper elsewhere.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libglib2.0-bin, feh | xwallpaper")

# Debian keeps a package's copyright, its changelog and its manual page in fixed places, the
# latter two compressed with gzip -9n (no name or time stamp, so the bytes repeat).
set(TPV_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/tavrin-pictor-view)
set(TPV_CHANGELOG ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz)
set(TPV_MAN_PAGE ${CMAKE_CURRENT_BINARY_DIR}/packaging/tavrin-pictor-view.1)
configure_file(${CMAKE_CURRENT_LIST_DIR}/tavrin-pictor-view.1.in ${TPV_MAN_PAGE} @ONLY)
add_custom_command(OUTPUT ${TPV_CHANGELOG}
    COMMAND gzip -9 -n -c ${CMAKE_CURRENT_LIST_DIR}/changelog > ${TPV_CHANGELOG}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/changelog
    COMMENT "Compressing the changelog")
add_custom_command(OUTPUT ${TPV_MAN_PAGE}.gz
    COMMAND gzip -9 -n -c ${TPV_MAN_PAGE} > ${TPV_MAN_PAGE}.gz
    DEPENDS ${TPV_MAN_PAGE}
    COMMENT "Compressing the manual page")
add_custom_target(tpv_package_docs ALL DEPENDS ${TPV_CHANGELOG} ${TPV_MAN_PAGE}.gz)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${TPV_CHANGELOG} DESTINATION ${TPV_DOC_DIR})
install(FILES ${TPV_MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build/" "/build-[^/]*/" "\\\\.user$")

include(CPack)
