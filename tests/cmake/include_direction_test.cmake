# Includes run one way: app -> shell -> platform -> core (cmake -DSOURCE_DIR=<src> -P this file).
# A file may include its own layer and the layers below it, never one above; core includes no
# desktop or system toolkit either, so it builds and is tested anywhere.
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "set SOURCE_DIR to the source folder (src)")
endif()

# layer | the include patterns it must not use
set(rules
  "core|#include[ \t]*\"(platform|shell|app)/|#include[ \t]*<(gtk|gdk|glib|gio|webkit2|windows|X11)[./]"
  "platform|#include[ \t]*\"(shell|app)/"
  "shell|#include[ \t]*\"app/")

set(failures 0)
foreach(rule IN LISTS rules)
  string(FIND "${rule}" "|" bar)
  string(SUBSTRING "${rule}" 0 ${bar} layer)
  math(EXPR rest "${bar} + 1")
  string(SUBSTRING "${rule}" ${rest} -1 forbidden)
  file(GLOB_RECURSE files "${SOURCE_DIR}/${layer}/*.h" "${SOURCE_DIR}/${layer}/*.cpp")
  if(NOT files)
    message(SEND_ERROR "no sources under ${SOURCE_DIR}/${layer}")
    math(EXPR failures "${failures} + 1")
  endif()
  foreach(file IN LISTS files)
    file(STRINGS "${file}" lines REGEX "^[ \t]*#include")
    foreach(line IN LISTS lines)
      if(line MATCHES "${forbidden}")
        file(RELATIVE_PATH shown "${SOURCE_DIR}" "${file}")
        message(SEND_ERROR "${shown}: `${line}` reaches above ${layer}")
        math(EXPR failures "${failures} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} include(s) against the direction app -> shell -> platform -> core")
endif()
