# Debian libraries behind the stand-in layers.
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
# The window's real size on X11, which SDL's own may not follow (a fullscreen request no window manager grants).
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
pkg_check_modules(EPOXY REQUIRED IMPORTED_TARGET epoxy)
pkg_check_modules(OPENAL REQUIRED IMPORTED_TARGET openal)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
target_link_libraries(gd_deps INTERFACE PkgConfig::SDL2 PkgConfig::X11 PkgConfig::EPOXY PkgConfig::OPENAL PkgConfig::SNDFILE)
# stb_image_write is header-only (libstb-dev).
target_include_directories(gd_deps INTERFACE /usr/include/stb)
