# Installing Brindle as a Linux application is installed, and its Debian package.
#
# cmake --install BUILD [--prefix PREFIX] puts the program in bin, the decoder in libexec/brindle, the images in
# share/brindle, the desktop entry, icons, AppStream metadata and manual page where the desktop and man look for
# them, and the licence, README (with the docs it links to) and examples in share/doc/brindle. The installed program
# finds its data and its decoder from its own prefix (platform/os/ResourceFinder), so an installed tree works
# wherever it is unpacked.
# `make package` (cpack) makes the Debian package of the same files.

include(GNUInstallDirs)

# The desktop's name for the application: the desktop entry, the icons and the AppStream component all go by it.
set(BRINDLE_APP_ID "app.brindle.Brindle" CACHE STRING "The reverse-DNS id of the application")
set(BRINDLE_PACKAGE_MAINTAINER "Brindle developers <brindle@example.invalid>" CACHE STRING
  "The Debian package's maintainer, as Name <address>")

set(BRINDLE_DATADIR ${CMAKE_INSTALL_DATADIR}/brindle)
set(BRINDLE_LIBEXECDIR ${CMAKE_INSTALL_LIBEXECDIR}/brindle)
set(BRINDLE_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/brindle)
# The installed layout relative to the prefix, which the program works out from where it runs.
target_compile_definitions(brindle_platform PRIVATE BRINDLE_INSTALL_BINDIR="${CMAKE_INSTALL_BINDIR}"
  BRINDLE_INSTALL_DATADIR="${BRINDLE_DATADIR}" BRINDLE_INSTALL_LIBEXECDIR="${BRINDLE_LIBEXECDIR}")

set(BRINDLE_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)
# The day of the build (SOURCE_DATE_EPOCH, when set, for a reproducible one) stands for the release's date.
string(TIMESTAMP BRINDLE_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
string(TIMESTAMP BRINDLE_RELEASE_DATE "%Y-%m-%d" UTC)
configure_file(packaging/brindle.desktop.in ${BRINDLE_PACKAGING_OUT}/${BRINDLE_APP_ID}.desktop @ONLY)
configure_file(packaging/brindle-autostart.desktop.in ${BRINDLE_PACKAGING_OUT}/autostart/${BRINDLE_APP_ID}.desktop
  @ONLY)
configure_file(packaging/brindle.metainfo.xml.in ${BRINDLE_PACKAGING_OUT}/${BRINDLE_APP_ID}.metainfo.xml @ONLY)
configure_file(packaging/brindle.1.in ${BRINDLE_PACKAGING_OUT}/brindle.1 @ONLY)
configure_file(packaging/changelog.in ${BRINDLE_PACKAGING_OUT}/changelog @ONLY)

# Debian wants the manual page and the changelog compressed, without a time stamp in the gzip header.
find_program(BRINDLE_GZIP gzip REQUIRED)
set(BRINDLE_GZIPPED)
foreach(name brindle.1 changelog)
  add_custom_command(OUTPUT ${BRINDLE_PACKAGING_OUT}/${name}.gz
    COMMAND ${BRINDLE_GZIP} -9nc ${BRINDLE_PACKAGING_OUT}/${name} > ${BRINDLE_PACKAGING_OUT}/${name}.gz
    DEPENDS ${BRINDLE_PACKAGING_OUT}/${name} VERBATIM)
  list(APPEND BRINDLE_GZIPPED ${BRINDLE_PACKAGING_OUT}/${name}.gz)
endforeach()
add_custom_target(brindle-packaging ALL DEPENDS ${BRINDLE_GZIPPED})

install(TARGETS brindle RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS brindle-decoder RUNTIME DESTINATION ${BRINDLE_LIBEXECDIR})
install(DIRECTORY images DESTINATION ${BRINDLE_DATADIR} FILES_MATCHING PATTERN "*.png")
install(FILES ${BRINDLE_PACKAGING_OUT}/${BRINDLE_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${BRINDLE_PACKAGING_OUT}/${BRINDLE_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size 48 128 256)
  install(FILES packaging/icons/brindle-${size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME ${BRINDLE_APP_ID}.png)
endforeach()
install(FILES packaging/icons/brindle.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
  RENAME ${BRINDLE_APP_ID}.svg)
install(FILES ${BRINDLE_PACKAGING_OUT}/brindle.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md CONTRIBUTING.md packaging/copyright ${BRINDLE_PACKAGING_OUT}/changelog.gz
  DESTINATION ${BRINDLE_DOCDIR})
# The pages the README links to, beside it as in the source tree, so that its links work where it is installed.
install(DIRECTORY docs DESTINATION ${BRINDLE_DOCDIR} FILES_MATCHING PATTERN "*.md" PATTERN "*.png")
# Examples for whoever deploys it: build settings to fill in (for /etc/brindle or the user's config folder) and the
# autostart entry of a dedicated device.
install(FILES config/build-settings.example.json ${BRINDLE_PACKAGING_OUT}/autostart/${BRINDLE_APP_ID}.desktop
  DESTINATION ${BRINDLE_DOCDIR}/examples)

# The Debian package: `make package`, or `cpack -G DEB` in the build folder after a build.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brindle)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the Brindle developers")
set(CPACK_PACKAGE_CONTACT ${BRINDLE_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "stock control for handheld barcode devices")
# The summary above is the first line of the package's description; these lines, each within Debian's 80
# columns, follow it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Brindle is used at a trading site for stock takes, product checks,
deliveries, orders and wastage, from codes typed by a barcode scanner, read by
the camera or sent by a scanner on the network. It works offline from cached
reference data and queues every finished job for the back office.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the programs link are worked out by dpkg-shlibdeps; GStreamer's elements (v4l2src, videoconvert,
# appsink) and the system font are loaded at run time, so they are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xdg-utils")
include(CPack)

# The installed tree and the package, each checked by running what was installed. Both read the finished build;
# neither builds anything again.
if(BRINDLE_BUILD_TESTS)
  get_filename_component(BRINDLE_INSTALL_TESTDATA "${CMAKE_SOURCE_DIR}/../shared/testdata" ABSOLUTE)
  add_test(NAME install.Tree COMMAND ${CMAKE_SOURCE_DIR}/tests/install/install-test.sh ${CMAKE_BINARY_DIR}
    ${BRINDLE_APP_ID} ${PROJECT_VERSION} ${BRINDLE_INSTALL_TESTDATA})
  add_test(NAME package.Deb COMMAND ${CMAKE_SOURCE_DIR}/tests/install/package-test.sh ${CMAKE_BINARY_DIR}
    ${PROJECT_VERSION} ${BRINDLE_INSTALL_TESTDATA})
  set_tests_properties(install.Tree package.Deb PROPERTIES LABELS package SKIP_RETURN_CODE 77 TIMEOUT 180
    RESOURCE_LOCK brindle-install)
endif()
