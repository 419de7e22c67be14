# Installation and the Debian package of the app built from VESK_CONFIG / VESK_SHELL_CONFIG.
#
#   /usr/bin/<mainBinaryName>
#   /usr/share/applications/<identifier>.desktop
#   /usr/share/icons/hicolor/<N>x<N>/apps/<identifier>.png  (and scalable/ for an SVG source)
#   /usr/share/metainfo/<identifier>.metainfo.xml            (AppStream)
#   /usr/share/man/man1/<mainBinaryName>.1.gz
#   /usr/share/doc/<mainBinaryName>/copyright, changelog.gz  (changelog.Debian.gz for a version
#                                                              with a Debian revision)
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


# The maintainer when the shell configuration names none: an address that is plainly not a
# real one (the .invalid domain is reserved for that), which Debian's tools still accept.
set(VESK_PLACEHOLDER_MAINTAINER "Vesk packager <packager@vesk.invalid>")

# Words of `text` joined into lines of at most `width` bytes (a longer word gets a line of its
# own); runs of white space, line breaks included, become one space.
function(_vesk_wrap out text width)
  string(REGEX REPLACE "[ \t\r\n]+" " " text "${text}")
  string(STRIP "${text}" text)
  set(result "")
  string(LENGTH "${text}" len)
  while(len GREATER width)
    math(EXPR probe "${width} + 1")
    string(SUBSTRING "${text}" 0 ${probe} head)
    string(FIND "${head}" " " cut REVERSE)
    if(cut LESS_EQUAL 0)
      string(FIND "${text}" " " cut)
      if(cut LESS 0)
        break()
      endif()
    endif()
    string(SUBSTRING "${text}" 0 ${cut} line)
    string(APPEND result "${line}\n")
    math(EXPR cut "${cut} + 1")
    string(SUBSTRING "${text}" ${cut} -1 text)
    string(LENGTH "${text}" len)
  endwhile()
  string(APPEND result "${text}")
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# Text for a manual page line: backslashes written as \e, one line.
function(_vesk_roff_escape out text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "\"" "\\(dq" text "${text}")
  string(REGEX REPLACE "[\r\n]+" " " text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(_vesk_xml_escape out text)
  string(REPLACE "&" "&amp;" text "${text}")
  string(REPLACE "<" "&lt;" text "${text}")
  string(REPLACE ">" "&gt;" text "${text}")
  string(REPLACE "\"" "&quot;" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# A value of a Debian control-style file (copyright, changelog entry): continuation lines start
# with a space, and an empty one is written as " .".
function(_vesk_continue out text indent)
  string(REPLACE "\n" "\n${indent}" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(_vesk_gzip target source output)
  add_custom_command(
    OUTPUT "${output}"
    COMMAND gzip -9n -c "${source}" > "${output}"
    DEPENDS "${source}"
    COMMENT "Compressing ${output}")
  add_custom_target(${target} ALL DEPENDS "${output}")
endfunction()

function(vesk_package_app target shell_config app_config)
  get_filename_component(shell_config "${shell_config}" ABSOLUTE)
  get_filename_component(shell_dir "${shell_config}" DIRECTORY)
  file(READ "${shell_config}" shell_text)
  _vesk_json_or(product "${shell_text}" "Vesk" productName)
  _vesk_json_or(identifier "${shell_text}" "com.vesk.app" identifier)
  _vesk_json_or(version "${shell_text}" "${PROJECT_VERSION}" version)
  _vesk_json_or(binary "${shell_text}" "vesk" mainBinaryName)
  _vesk_json_or(comment "${shell_text}" "${product} as a desktop app" bundle desktopEntry comment)
  _vesk_json_or(maintainer "${shell_text}" "${VESK_PLACEHOLDER_MAINTAINER}" bundle maintainer)
  if(maintainer STREQUAL "")
    set(maintainer "${VESK_PLACEHOLDER_MAINTAINER}")
  endif()
  file(READ "${app_config}" app_text)
  _vesk_json_or(site "${app_text}" "" windows 0 url)
  _vesk_json_or(url_type "${app_text}" "web" windows 0 url_type)
  if(url_type STREQUAL "local" OR site STREQUAL "")
    set(site_words "a web application bundled with it")
    set(site "")
  else()
    set(site_words "the web site ${site}")
  endif()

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
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${shell_config}" "${app_config}")

  set(gen "${CMAKE_CURRENT_BINARY_DIR}/${target}_package")
  file(MAKE_DIRECTORY "${gen}")

  _vesk_desktop_escape(DESKTOP_NAME "${product}")
  _vesk_desktop_escape(DESKTOP_COMMENT "${comment}")
  set(DESKTOP_EXEC "${binary}")
  set(DESKTOP_ICON "${identifier}")
  set(DESKTOP_WM_CLASS "${identifier}")
  set(DESKTOP_CATEGORIES "${categories}")
  # Actions the launcher offers: show or hide, and a new window where the app has more than one.
  _vesk_json_or(multi_window "${app_text}" OFF multi_window)
  set(DESKTOP_ACTIONS "toggle;")
  set(DESKTOP_NEW_WINDOW_ACTION "")
  if(multi_window)
    set(DESKTOP_ACTIONS "toggle;new-window;")
    set(DESKTOP_NEW_WINDOW_ACTION "\n[Desktop Action new-window]\nName=New Window\nExec=${binary} --new-window\n")
  endif()
  configure_file("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../packaging/app.desktop.in" "${gen}/${identifier}.desktop" @ONLY)


  # Texts of the package's documents. The comment is the synopsis; the long description names
  # the site (Debian's tools refuse one that repeats the synopsis).
  set(about "${product} shows ${site_words} in a window of its own, with its own menu entry, icon, notifications and stored logins.")
  string(REGEX REPLACE "[\r\n]+" " " summary "${comment}")
  _vesk_wrap(long_description "${about}" 72)
  string(TIMESTAMP date_rfc2822 "%a, %d %b %Y %H:%M:%S +0000" UTC)
  string(TIMESTAMP date_iso "%Y-%m-%d" UTC)
  string(TIMESTAMP date_man "%B %Y" UTC)

  # Manual page (section 1).
  string(TOUPPER "${binary}" MAN_TITLE)
  _vesk_roff_escape(MAN_PRODUCT "${product}")
  _vesk_roff_escape(MAN_SUMMARY "${summary}")
  _vesk_roff_escape(MAN_URL "${site}")
  if(site STREQUAL "")
    set(MAN_URL "its bundled pages")
  endif()
  _vesk_roff_escape(MAN_VERSION "${version}")
  set(MAN_BINARY "${binary}")
  set(MAN_IDENTIFIER "${identifier}")
  set(MAN_DATE "${date_man}")
  _vesk_json_or(multi_instance "${app_text}" OFF multi_instance)
  if(multi_instance)
    set(MAN_INSTANCES "Every start runs an instance of its own.")
  else()
    set(MAN_INSTANCES "A second start while the app runs shows the window of the running app instead of a new one.")
  endif()
  configure_file("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../packaging/app.1.in" "${gen}/${binary}.1" @ONLY)
  _vesk_gzip(${target}_manpage "${gen}/${binary}.1" "${gen}/${binary}.1.gz")

  # Copyright (machine-readable format).
  set(CR_PRODUCT "${product}")
  set(CR_URL "${site}")
  if(site STREQUAL "")
    set(CR_URL "(pages bundled with the app)")
  endif()
  set(CR_ICON_STANZA "")
  if(NOT icon STREQUAL VESK_DEFAULT_ICON)
    set(CR_ICON_STANZA "\nFiles: usr/share/icons/*\nCopyright: The author of the icon given when this package was built\nLicense: Vesk-icon\n The icon was supplied by the packager; it is under the terms its author gave.\n")
  endif()
  configure_file("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../packaging/copyright.in" "${gen}/copyright" @ONLY)

  # Changelog: one entry for this version. A native version (no Debian revision) has its
  # changelog under the name Debian gives native packages.
  set(CL_PACKAGE "${binary}")
  set(CL_VERSION "${version}")
  string(REGEX REPLACE "[\r\n]+" " " CL_MAINTAINER "${maintainer}")
  set(CL_DATE "${date_rfc2822}")
  _vesk_wrap(entry "${product}: desktop app for ${site_words}, built with Vesk." 72)
  _vesk_continue(entry "${entry}" "    ")
  set(CL_ENTRY "  * ${entry}")
  configure_file("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../packaging/changelog.in" "${gen}/changelog" @ONLY)
  if(version MATCHES "-")
    set(changelog_name "changelog.Debian.gz")
  else()
    set(changelog_name "changelog.gz")
  endif()
  _vesk_gzip(${target}_changelog "${gen}/changelog" "${gen}/${changelog_name}")

  # AppStream metadata.
  set(MI_ID "${identifier}")
  _vesk_xml_escape(MI_NAME "${product}")
  _vesk_xml_escape(MI_SUMMARY "${summary}")
  # AppStream wants links as <url> elements, not in the text: the description names the host.
  set(site_host "${site_words}")
  if(NOT site STREQUAL "" AND site MATCHES "^[A-Za-z][A-Za-z0-9+.-]*://([^/?#]*@)?([^/?#:]+)")
    set(site_host "the web site ${CMAKE_MATCH_2}")
  endif()
  _vesk_xml_escape(MI_DESCRIPTION "${product} shows ${site_host} in a window of its own, with its own menu entry, icon, notifications and stored logins.")
  _vesk_xml_escape(MI_URL "${site}")
  _vesk_xml_escape(MI_VERSION "${version}")
  set(MI_DATE "${date_iso}")
  set(MI_CATEGORIES "")
  string(REPLACE ";" "\n" category_lines "${categories}")
  string(STRIP "${category_lines}" category_lines)
  string(REPLACE "\n" ";" category_list "${category_lines}")
  foreach(c IN LISTS category_list)
    _vesk_xml_escape(c "${c}")
    string(APPEND MI_CATEGORIES "    <category>${c}</category>\n")
  endforeach()
  # The site's brand colour, for software centres that tint the app's page with it.
  _vesk_json_or(theme_color "${shell_text}" "" bundle themeColor)
  set(MI_BRANDING "")
  if(theme_color MATCHES "^#[0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F]$")
    set(MI_BRANDING "  <branding>\n    <color type=\"primary\" scheme_preference=\"light\">${theme_color}</color>\n  </branding>\n")
  endif()
  configure_file("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../packaging/app.metainfo.xml.in" "${gen}/${identifier}.metainfo.xml" @ONLY)
  if(site STREQUAL "")
    file(READ "${gen}/${identifier}.metainfo.xml" metainfo)
    string(REGEX REPLACE "  <url type=\"homepage\"></url>\n" "" metainfo "${metainfo}")
    file(WRITE "${gen}/${identifier}.metainfo.xml" "${metainfo}")
  endif()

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
  install(FILES "${gen}/${identifier}.metainfo.xml" DESTINATION share/metainfo)
  install(FILES "${gen}/${binary}.1.gz" DESTINATION share/man/man1)
  install(FILES "${gen}/copyright" "${gen}/${changelog_name}" DESTINATION share/doc/${binary})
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
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${summary}" PARENT_SCOPE)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${long_description}" PARENT_SCOPE)
  set(CPACK_PACKAGE_HOMEPAGE_URL "${site}" PARENT_SCOPE)
  set(CPACK_PACKAGING_INSTALL_PREFIX "/usr" PARENT_SCOPE)
  set(CPACK_STRIP_FILES ON PARENT_SCOPE)
  set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT" PARENT_SCOPE)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${maintainer}" PARENT_SCOPE)
  set(CPACK_DEBIAN_PACKAGE_SECTION "web" PARENT_SCOPE)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional" PARENT_SCOPE)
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
