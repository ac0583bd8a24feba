# Where the project's Python packages are installed, and how Debian's python3
# finds them there: one folder under the prefix for every package that
# includes this file (pelorium_dask, a compiled module), PELORIUM_PYTHON_DIR.
#
#   include(${PROJECT_SOURCE_DIR}/cmake/PeloriumPython.cmake)
#   install(DIRECTORY mypackage DESTINATION ${PELORIUM_PYTHON_DIR} ...)
#   pelorium_python_path_file()      # the .pth below, once for all packages
#   pelorium_prefix_relative(VAR FROM TO)   # a path from one folder of the prefix to another
#
# The folder is lib/python3/dist-packages, where Debian keeps packages for
# every python3 version. Debian's python3 reads it under /usr only; under
# other prefixes the install writes pelorium.pth, which adds the folder, into
# the folder of python3's path that lies under the prefix: /usr/local's
# lib/python3.X/dist-packages, the user site of ~/.local (or of
# PYTHONUSERBASE). A prefix that python3 knows nothing of gets no .pth (the
# install writes only under its prefix) and a line saying how to add it.
include_guard(GLOBAL)

set(PELORIUM_PYTHON_DIR "lib/python3/dist-packages" CACHE STRING
    "where the Python packages are installed, relative to the prefix")
if(IS_ABSOLUTE "${PELORIUM_PYTHON_DIR}")
  message(FATAL_ERROR "PELORIUM_PYTHON_DIR must be relative to the prefix")
endif()
# Debian's python3: the one whose dask and distributed the packages use.
find_program(PELORIUM_PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT PELORIUM_PYTHON3)
  find_program(PELORIUM_PYTHON3 python3)
endif()

# VAR: the path from the prefix's folder FROM to its file or folder TO.
function(pelorium_prefix_relative VAR FROM TO)
  file(RELATIVE_PATH path "/prefix/${FROM}" "/prefix/${TO}")
  set(${VAR} "${path}" PARENT_SCOPE)
endfunction()

function(pelorium_python_path_file)
  get_property(done GLOBAL PROPERTY PELORIUM_PYTHON_PATH_FILE)
  if(done OR NOT PELORIUM_PYTHON3)
    return()
  endif()
  set_property(GLOBAL PROPERTY PELORIUM_PYTHON_PATH_FILE ON)
  install(CODE "
    set(PELORIUM_PYTHON3 \"${PELORIUM_PYTHON3}\")
    set(PELORIUM_PYTHON_DIR \"${PELORIUM_PYTHON_DIR}\")
    include(\"${CMAKE_CURRENT_FUNCTION_LIST_DIR}/PeloriumPythonPath.cmake\")")
endfunction()
