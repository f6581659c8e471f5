# What a user's machine receives, and the Debian package built from it:
#   cmake --build --preset release && (cd build/release && cpack -G DEB)
# or `cpack --preset release`. Only the component "app" is packaged, so an
# install() rule added later for a test, a benchmark or a tool stays out of the
# package unless it says COMPONENT app.

include(GNUInstallDirs)

install(TARGETS tessaro RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT app)
if(TESSARO_GTK)
  # The desktop file's name and the icon's name are the application id the
  # window registers, which is how the desktop matches the running window to
  # its launcher and how notifications find their application.
  install(FILES packaging/com.tessaro.downloader.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT app)
  install(FILES packaging/com.tessaro.downloader.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT app)
  foreach(_size 32x32 128x128)
    install(FILES icons/${_size}.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}/apps
      RENAME com.tessaro.downloader.png COMPONENT app)
  endforeach()
  install(FILES icons/128x128@2x.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps
    RENAME com.tessaro.downloader.png COMPONENT app)
endif()

# cpack would otherwise build every target first (tests and benchmarks too)
# through the "preinstall" target, outside any lock the caller holds on the
# build folder. Packaging takes what the last build made; build first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_PACKAGE_NAME tessaro-downloader)
set(CPACK_PACKAGE_VENDOR "Tessaro下载器")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tessaro下载器 — 基于 yt-dlp 的视频和音频下载工具")
set(CPACK_PACKAGE_CONTACT "Tessaro下载器 maintainers <maintainers@tessaro.invalid>")
set(CPACK_GENERATOR DEB)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};app;/")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
# The synopsis is the summary above; CPack indents these lines as dpkg wants.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Paste one or several page addresses: each is probed and shown as a card with
its title, cover, duration and formats. One click downloads them all at the
chosen quality, with live progress, a history of past downloads and one clear
sentence of advice (in Simplified Chinese) when a download fails.
.
The downloads are done by yt-dlp; ffmpeg merges and converts the streams.")
# Library dependencies come from dpkg-shlibdeps (dpkg-dev), so they follow
# whatever the binary was linked against (libarchive13 among them, which
# unpacks deno's release archive). yt-dlp and ffmpeg are run as outside
# programs: the application finds them, offers to install a private yt-dlp and
# tells how to get ffmpeg when either is missing, so they are recommended only.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "yt-dlp, ffmpeg")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# xz as dpkg-deb itself uses: about 0.9 MB instead of 1.2 MB with gzip, for a
# few more seconds of packing.
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build/" "/node_modules/")

include(CPack)
