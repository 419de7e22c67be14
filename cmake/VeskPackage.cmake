# Installation and the Debian package of the app built from VESK_CONFIG / VESK_SHELL_CONFIG.
#
#   /usr/bin/<mainBinaryName>
#   /usr/share/applications/<identifier>.desktop
#   /usr/share/icons/hicolor/<N>x<N>/apps/<identifier>.png  (and scalable/ for an SVG source)
#
# The desktop entry is named after the identifier, which is also the GApplication id, the
# window's WM_CLASS class, the "desktop-entry" hint of notifications and the launcher-entry id,
# so a dock groups the window, its notifications and its badge under one icon. The icons are
# drawn from "bundle.icon" of the shell configuration (first entry, relative to that file), or
# from our default icon. `cpack -G DEB` in the build folder writes the package.
include_guard(GLOBAL)

set(VESK_ICON_SIZES 16 24 32 48 64 128 256 512)
set(VESK_DEFAULT_ICON "${CMAKE_CURRENT_LIST_DIR}/../packaging/vesk-icon.svg")

function(_vesk_json_or out text default)
  string(JSON value ERROR_VARIABLE err GET "${text}" ${ARGN})
  if(err)
    set(value "${default}")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# Desktop entry string values: backslash and the control characters have escapes.
function(_vesk_desktop_escape out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  string(REPLACE "\t" "\\t" text "${text}")
  string(REPLACE "\r" "\\r" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(vesk_package_app target shell_config)
  get_filename_component(shell_config "${shell_config}" ABSOLUTE)
  get_filename_component(shell_dir "${shell_config}" DIRECTORY)
  file(READ "${shell_config}" shell_text)
  _vesk_json_or(product "${shell_text}" "Vesk" productName)
  _vesk_json_or(identifier "${shell_text}" "com.vesk.app" identifier)
  _vesk_json_or(version "${shell_text}" "${PROJECT_VERSION}" version)
  _vesk_json_or(binary "${shell_text}" "vesk" mainBinaryName)
  _vesk_json_or(comment "${shell_text}" "${product} as a desktop app" bundle desktopEntry comment)
  _vesk_json_or(maintainer "${shell_text}" "Vesk packager <root@localhost>" bundle maintainer)

  set(categories "")
  string(JSON n ERROR_VARIABLE err LENGTH "${shell_text}" bundle desktopEntry categories)
  if(NOT err AND n GREATER 0)
    math(EXPR last "${n} - 1")
    foreach(i RANGE ${last})
      string(JSON c GET "${shell_text}" bundle desktopEntry categories ${i})
      string(APPEND categories "${c};")
    endforeach()
  else()
    set(categories "Network;")
  endif()

  set(icon "${VESK_DEFAULT_ICON}")
  string(JSON listed ERROR_VARIABLE err GET "${shell_text}" bundle icon 0)
  if(NOT err AND NOT listed STREQUAL "")
    if(NOT IS_ABSOLUTE "${listed}")
      set(listed "${shell_dir}/${listed}")
    endif()
    if(EXISTS "${listed}")
      set(icon "${listed}")
    else()
      message(WARNING "Icon listed under \"bundle.icon\" not found, using the default icon: ${listed}")
    endif()
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${shell_config}")

  set(gen "${CMAKE_CURRENT_BINARY_DIR}/${target}_package")
  file(MAKE_DIRECTORY "${gen}")

  _vesk_desktop_escape(DESKTOP_NAME "${product}")
  _vesk_desktop_escape(DESKTOP_COMMENT "${comment}")
  set(DESKTOP_EXEC "${binary}")
  set(DESKTOP_ICON "${identifier}")
  set(DESKTOP_WM_CLASS "${identifier}")
  set(DESKTOP_CATEGORIES "${categories}")
  configure_file("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../packaging/app.desktop.in" "${gen}/${identifier}.desktop" @ONLY)

  set(pngs "")
  foreach(size ${VESK_ICON_SIZES})
    list(APPEND pngs "${gen}/icons/${size}x${size}/apps/${identifier}.png")
  endforeach()
  add_custom_command(
    OUTPUT ${pngs}
    COMMAND vesk-icon-render "${icon}" "${gen}/icons" "${identifier}" ${VESK_ICON_SIZES}
    DEPENDS vesk-icon-render "${icon}"
    COMMENT "Drawing the application icons"
    VERBATIM)
  add_custom_target(${target}_icons ALL DEPENDS ${pngs})

  install(TARGETS ${target} RUNTIME DESTINATION bin)
  install(FILES "${gen}/${identifier}.desktop" DESTINATION share/applications)
  # File by file: the folder may still hold the icons of another app built here before.
  foreach(size ${VESK_ICON_SIZES})
    install(FILES "${gen}/icons/${size}x${size}/apps/${identifier}.png" DESTINATION share/icons/hicolor/${size}x${size}/apps)
  endforeach()
  if(icon MATCHES "\\.svg$")
    install(FILES "${icon}" DESTINATION share/icons/hicolor/scalable/apps RENAME "${identifier}.svg")
  endif()

  # Debian package: named after the executable, dependencies from the linked libraries.
  # CPack writes these values into CPackConfig.cmake and reads that back as CMake code; verbatim,
  # they are escaped on the way, so a comment or maintainer reaches the package as typed ("$",
  # "${...}", quotes, ";" and backslashes included) instead of being evaluated.
  set(CPACK_VERBATIM_VARIABLES ON PARENT_SCOPE)
  set(CPACK_GENERATOR "DEB" PARENT_SCOPE)
  set(CPACK_PACKAGE_NAME "${binary}" PARENT_SCOPE)
  set(CPACK_PACKAGE_VERSION "${version}" PARENT_SCOPE)
  set(CPACK_PACKAGE_VENDOR "Vesk" PARENT_SCOPE)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${comment}" PARENT_SCOPE)
  set(CPACK_PACKAGING_INSTALL_PREFIX "/usr" PARENT_SCOPE)
  set(CPACK_STRIP_FILES ON PARENT_SCOPE)
  set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT" PARENT_SCOPE)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${maintainer}" PARENT_SCOPE)
  set(CPACK_DEBIAN_PACKAGE_SECTION "web" PARENT_SCOPE)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON PARENT_SCOPE)
  # A spelling dictionary (any language; English when nothing else is there) so text fields are
  # checked out of the box; bubblewrap and xdg-dbus-proxy run the web processes in WebKit's
  # sandbox (the app runs pages without it, and says so, where they are missing); calls want
  # GStreamer's camera, microphone and PipeWire sources and the portal.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "hicolor-icon-theme, hunspell-en-us | hunspell-dictionary, bubblewrap, xdg-dbus-proxy"
      PARENT_SCOPE)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gstreamer1.0-pipewire, gstreamer1.0-plugins-good, xdg-desktop-portal" PARENT_SCOPE)
  set(CPACK_DEBIAN_COMPRESSION_TYPE "xz" PARENT_SCOPE)
endfunction()
