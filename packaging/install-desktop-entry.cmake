# Writes the desktop entry for EXECUTABLE into the user's applications folder
# ($XDG_DATA_HOME/applications, else ~/.local/share/applications) and makes
# it the handler of "zelm-assistant:" addresses.
# With ICONS (a hicolor theme folder) it also installs the application's
# icons into the user's hicolor theme beside it ($XDG_DATA_HOME/icons).
#   cmake -DTEMPLATE=<desktop.in> -DEXECUTABLE=<path> [-DAPPLICATIONS_DIR=<dir>] [-DICONS=<hicolor dir>]
#         -P install-desktop-entry.cmake
if(NOT TEMPLATE OR NOT EXECUTABLE)
  message(FATAL_ERROR "TEMPLATE and EXECUTABLE are required")
endif()

if(NOT APPLICATIONS_DIR)
  if(DEFINED ENV{XDG_DATA_HOME} AND NOT "$ENV{XDG_DATA_HOME}" STREQUAL "")
    set(APPLICATIONS_DIR "$ENV{XDG_DATA_HOME}/applications")
  elseif(DEFINED ENV{HOME} AND NOT "$ENV{HOME}" STREQUAL "")
    set(APPLICATIONS_DIR "$ENV{HOME}/.local/share/applications")
  else()
    message(FATAL_ERROR "neither XDG_DATA_HOME nor HOME is set")
  endif()
endif()

# The Exec key's quoting: a path of plain characters stands as it is; any
# other is double-quoted with ", `, $ and \ escaped, and each \ doubled again
# for the string value.
if(EXECUTABLE MATCHES "^[A-Za-z0-9/._+-]+$")
  set(EXEC "${EXECUTABLE}")
else()
  string(REPLACE "\\" "\\\\" quoted "${EXECUTABLE}")
  string(REPLACE "\"" "\\\"" quoted "${quoted}")
  string(REPLACE "`" "\\`" quoted "${quoted}")
  string(REPLACE "$" "\\$" quoted "${quoted}")
  string(REPLACE "%" "%%" quoted "${quoted}")
  string(REPLACE "\\" "\\\\" quoted "${quoted}")
  set(EXEC "\"${quoted}\"")
endif()

if(ICONS)
  if(NOT EXISTS "${ICONS}/scalable/apps/zelm-assistant.svg")
    message(FATAL_ERROR "no application icons in ${ICONS}")
  endif()
  get_filename_component(data_dir "${APPLICATIONS_DIR}" DIRECTORY)
  set(icon_theme_dir "${data_dir}/icons/hicolor")
  file(GLOB_RECURSE icon_files RELATIVE "${ICONS}" "${ICONS}/*/apps/zelm-assistant.*")
  foreach(icon IN LISTS icon_files)
    get_filename_component(icon_dir "${icon_theme_dir}/${icon}" DIRECTORY)
    file(MAKE_DIRECTORY "${icon_dir}")
    file(COPY_FILE "${ICONS}/${icon}" "${icon_theme_dir}/${icon}")
  endforeach()
  message(STATUS "Wrote the application's icons into ${icon_theme_dir}")
  # Desktops read the theme's cache when it has one: refresh it.
  find_program(GTK_UPDATE_ICON_CACHE NAMES gtk-update-icon-cache gtk4-update-icon-cache)
  if(GTK_UPDATE_ICON_CACHE AND EXISTS "${icon_theme_dir}/index.theme")
    execute_process(COMMAND "${GTK_UPDATE_ICON_CACHE}" -q -t -f "${icon_theme_dir}")
  endif()
endif()

file(MAKE_DIRECTORY "${APPLICATIONS_DIR}")
configure_file("${TEMPLATE}" "${APPLICATIONS_DIR}/zelm-assistant.desktop" @ONLY)
message(STATUS "Wrote ${APPLICATIONS_DIR}/zelm-assistant.desktop")

find_program(UPDATE_DESKTOP_DATABASE update-desktop-database)
if(UPDATE_DESKTOP_DATABASE)
  execute_process(COMMAND "${UPDATE_DESKTOP_DATABASE}" "${APPLICATIONS_DIR}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(WARNING "update-desktop-database failed (${status})")
  endif()
endif()
find_program(XDG_MIME xdg-mime)
if(XDG_MIME)
  execute_process(COMMAND "${XDG_MIME}" default zelm-assistant.desktop x-scheme-handler/zelm-assistant
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(WARNING "xdg-mime could not make zelm-assistant the handler (${status})")
  endif()
else()
  message(STATUS "xdg-mime not found: the desktop picks the handler from the entry's MimeType")
endif()
