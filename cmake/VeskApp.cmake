# vesk_add_app(<target> CONFIG <vesk.json> SHELL_CONFIG <shell.json> [SCRIPTS_DIR <dir>] [OUTPUT_DIR <dir>]
#              [DOWNLOAD_TIMEOUTS_MS <no-response> <stall>] [MOCK_CAPTURE_DEVICES])
#
# Builds one executable of the template: both configuration files are embedded, the page scripts,
# the custom style named under "inject" and the asset folder go into a GResource bundle. The
# executable is named after the shell configuration's mainBinaryName. DOWNLOAD_TIMEOUTS_MS
# replaces the time limits of a download (30 s each by default), for test builds.
# MOCK_CAPTURE_DEVICES gives the web views WebKit's fake camera, microphone and screen in place
# of the real ones, for test builds.
set(VESK_TEMPLATE_DIR "${CMAKE_CURRENT_LIST_DIR}/..")

function(_vesk_embed_bytes out_var file)
  file(READ "${file}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  set(${out_var} "${bytes}" PARENT_SCOPE)
endfunction()

function(vesk_add_app target)
  cmake_parse_arguments(ARG "MOCK_CAPTURE_DEVICES" "CONFIG;SHELL_CONFIG;SCRIPTS_DIR;OUTPUT_DIR" "DOWNLOAD_TIMEOUTS_MS" ${ARGN})
  set(no_response_ms 30000)
  set(stall_ms 30000)
  if(ARG_DOWNLOAD_TIMEOUTS_MS)
    list(GET ARG_DOWNLOAD_TIMEOUTS_MS 0 no_response_ms)
    list(GET ARG_DOWNLOAD_TIMEOUTS_MS 1 stall_ms)
  endif()
  set(mock_capture false)
  if(ARG_MOCK_CAPTURE_DEVICES)
    set(mock_capture true)
  endif()
  if(NOT ARG_SCRIPTS_DIR)
    set(ARG_SCRIPTS_DIR "${VESK_TEMPLATE_DIR}/page-scripts")
  endif()
  get_filename_component(ARG_CONFIG "${ARG_CONFIG}" ABSOLUTE)
  get_filename_component(ARG_SHELL_CONFIG "${ARG_SHELL_CONFIG}" ABSOLUTE)
  get_filename_component(config_dir "${ARG_CONFIG}" DIRECTORY)
  get_filename_component(shell_dir "${ARG_SHELL_CONFIG}" DIRECTORY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${ARG_CONFIG}" "${ARG_SHELL_CONFIG}")

  file(READ "${ARG_SHELL_CONFIG}" shell_text)
  string(JSON binary_name ERROR_VARIABLE err GET "${shell_text}" mainBinaryName)
  if(err OR binary_name STREQUAL "")
    set(binary_name "vesk")
  endif()
  string(JSON assets_dir ERROR_VARIABLE err GET "${shell_text}" build assetsDir)
  if(err)
    set(assets_dir "")
  endif()

  set(gen "${CMAKE_CURRENT_BINARY_DIR}/${target}_gen")
  file(MAKE_DIRECTORY "${gen}")

  # Custom style: the style sheets listed under "inject", joined in order. Relative paths are
  # taken from the folder of vesk.json.
  file(READ "${ARG_CONFIG}" config_text)
  set(css "")
  string(JSON inject_type ERROR_VARIABLE err TYPE "${config_text}" inject)
  if(NOT err AND inject_type STREQUAL "ARRAY")
    string(JSON n LENGTH "${config_text}" inject)
    if(n GREATER 0)
      math(EXPR last "${n} - 1")
      foreach(i RANGE ${last})
        string(JSON sheet GET "${config_text}" inject ${i})
        if(NOT IS_ABSOLUTE "${sheet}")
          set(sheet "${config_dir}/${sheet}")
        endif()
        if(NOT EXISTS "${sheet}")
          message(FATAL_ERROR "Style sheet listed under \"inject\" not found: ${sheet}")
        endif()
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${sheet}")
        file(READ "${sheet}" sheet_text)
        string(APPEND css "${sheet_text}")
      endforeach()
    endif()
  endif()
  file(CONFIGURE OUTPUT "${gen}/custom.css" CONTENT "${css}" @ONLY)

  # GResource bundle: page scripts, custom style, assets.
  set(scripts find-panel.js toast.js fullscreen.js zoom.js keyboard.js page-behaviour.js notification-bridge.js links.js context-menu.js
              site-style.js theme-follower.js sign-in.js custom-style.js)
  set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/com/vesk/app\">\n")
  set(deps "")
  foreach(s ${scripts})
    string(APPEND xml "    <file alias=\"scripts/${s}\">${ARG_SCRIPTS_DIR}/${s}</file>\n")
    list(APPEND deps "${ARG_SCRIPTS_DIR}/${s}")
  endforeach()
  # The shell's own scripts (bridge and services) always come from the template.
  foreach(s bridge.js bridge-private.js link-fallback.js notification-service.js frame-clipboard-guard.js file-drop.js file-drag-types.js calls-unavailable.js)
    string(APPEND xml "    <file alias=\"scripts/${s}\">${VESK_TEMPLATE_DIR}/page-scripts/${s}</file>\n")
    list(APPEND deps "${VESK_TEMPLATE_DIR}/page-scripts/${s}")
  endforeach()
  string(APPEND xml "    <file alias=\"custom.css\">${gen}/custom.css</file>\n")
  list(APPEND deps "${gen}/custom.css")
  if(NOT assets_dir STREQUAL "")
    if(NOT IS_ABSOLUTE "${assets_dir}")
      set(assets_dir "${shell_dir}/${assets_dir}")
    endif()
    file(GLOB_RECURSE assets CONFIGURE_DEPENDS RELATIVE "${assets_dir}" "${assets_dir}/*")
    foreach(a ${assets})
      string(APPEND xml "    <file alias=\"assets/${a}\">${assets_dir}/${a}</file>\n")
      list(APPEND deps "${assets_dir}/${a}")
    endforeach()
  endif()
  string(APPEND xml "  </gresource>\n</gresources>\n")
  file(CONFIGURE OUTPUT "${gen}/resources.gresource.xml" CONTENT "${xml}" @ONLY)
  add_custom_command(
    OUTPUT "${gen}/resources.c"
    COMMAND ${GLIB_COMPILE_RESOURCES} --target=${gen}/resources.c --generate-source
            --c-name vesk_resources "${gen}/resources.gresource.xml"
    DEPENDS "${gen}/resources.gresource.xml" ${deps}
    VERBATIM)

  # Both configuration documents as byte arrays.
  _vesk_embed_bytes(config_bytes "${ARG_CONFIG}")
  _vesk_embed_bytes(shell_bytes "${ARG_SHELL_CONFIG}")
  file(CONFIGURE OUTPUT "${gen}/embedded.cpp" CONTENT
"// Generated: the configuration documents embedded into this build.
#include \"app/embedded.h\"

namespace {
const unsigned char kVeskJson[] = {${config_bytes} 0x00};
const unsigned char kShellJson[] = {${shell_bytes} 0x00};
}  // namespace

namespace vesk::embedded {
std::string_view vesk_json() { return {reinterpret_cast<const char*>(kVeskJson), sizeof(kVeskJson) - 1}; }
std::string_view shell_json() { return {reinterpret_cast<const char*>(kShellJson), sizeof(kShellJson) - 1}; }
vesk::DownloadLimits download_limits() {
  return {std::chrono::milliseconds(${no_response_ms}), std::chrono::milliseconds(${stall_ms})};
}
bool mock_capture_devices() { return ${mock_capture}; }
}  // namespace vesk::embedded
" @ONLY)
  set_source_files_properties("${gen}/embedded.cpp" PROPERTIES OBJECT_DEPENDS "${ARG_CONFIG};${ARG_SHELL_CONFIG}")

  add_executable(${target} "${VESK_TEMPLATE_DIR}/src/main.cpp" "${gen}/embedded.cpp" "${gen}/resources.c")
  target_link_libraries(${target} PRIVATE vesk_app)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME "${binary_name}")
  if(ARG_OUTPUT_DIR)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${ARG_OUTPUT_DIR}")
  endif()
endfunction()
