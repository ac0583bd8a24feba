# The components the README documents: the program, its window, the Python
# module and the Dask package. Each is built unless its option turns it off;
# a dependency that is missing stops the configure with the Debian package
# that brings it (scripts/install-deps.sh installs them all), never a quiet
# skip. The components built are listed in components.txt of the build
# folder, with the label their tests carry (scripts/tested-components.sh).
include_guard(GLOBAL)

# Stops the configure when packages (Debian's names) are missing for what;
# option, when not empty, is the switch that builds without it.
function(pelorium_require what option)
  if(NOT ARGN)
    return()
  endif()
  list(REMOVE_DUPLICATES ARGN)
  string(REPLACE ";" " " packages "${ARGN}")
  set(text "${what} needs Debian's ${packages}: run scripts/install-deps.sh (or apt-get install ${packages})")
  if(option)
    string(APPEND text ", or configure with -D${option}=OFF to build without it")
  endif()
  message(FATAL_ERROR "${text}")
endfunction()

# Appends to VAR the package of each MODULE=PACKAGE that python cannot import.
function(pelorium_missing_python_modules VAR python)
  set(missing ${${VAR}})
  foreach(pair ${ARGN})
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 module)
    list(GET pair 1 package)
    set(failed 1)
    if(python)
      execute_process(COMMAND "${python}" -c "import ${module}" RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
    endif()
    if(failed)
      list(APPEND missing ${package})
    endif()
  endforeach()
  set(${VAR} ${missing} PARENT_SCOPE)
endfunction()

# A component built, by the label its tests carry (program, window, python,
# dask).
function(pelorium_component label)
  set_property(GLOBAL APPEND PROPERTY PELORIUM_COMPONENTS ${label})
endfunction()

function(pelorium_write_components)
  get_property(components GLOBAL PROPERTY PELORIUM_COMPONENTS)
  string(REPLACE ";" "\n" text "${components}")
  file(WRITE ${CMAKE_BINARY_DIR}/components.txt "${text}\n")
  string(REPLACE ";" ", " names "${components}")
  message(STATUS "pelorium: building ${names}")
endfunction()
