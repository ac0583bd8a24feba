# Run by the install (see PeloriumPython.cmake): writes pelorium.pth into the
# folder of python3's path that lies under the install prefix, so that
# python3 finds the packages of PELORIUM_PYTHON_DIR.
set(prefix "${CMAKE_INSTALL_PREFIX}")
set(packages "${prefix}/${PELORIUM_PYTHON_DIR}")
# python3 prints "" (its path holds the folder itself), the site folder
# relative to the prefix, or "-" (none under the prefix).
execute_process(
  COMMAND "${PELORIUM_PYTHON3}" -c [[
import os, site, sys
prefix, packages = (os.path.realpath(p) for p in sys.argv[1:3])
folders = site.getsitepackages() + ([site.getusersitepackages()] if site.ENABLE_USER_SITE else [])
real = [os.path.realpath(f) for f in folders]
if packages in real:
    print("")
else:
    print(next((os.path.relpath(f, prefix) for f in real if f.startswith(prefix + os.sep)), "-"))
]] "${prefix}" "${packages}"
  OUTPUT_VARIABLE site OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
if(failed)
  message(STATUS "pelorium: ${PELORIUM_PYTHON3} did not say where its packages are: no pelorium.pth")
elseif(site STREQUAL "-")
  message(STATUS "pelorium: ${packages} is not on the path of ${PELORIUM_PYTHON3}: pelorium-dask finds "
                 "its package anyway; for `import pelorium_dask` put that folder into PYTHONPATH or into "
                 "a .pth file of a folder that `python3 -m site` lists")
elseif(NOT site STREQUAL "")
  # Relative to the .pth's folder, as site reads it: the prefix may move.
  file(RELATIVE_PATH line "${prefix}/${site}" "${packages}")
  set(pth "$ENV{DESTDIR}${prefix}/${site}/pelorium.pth")
  message(STATUS "Installing: ${pth}")
  file(WRITE "${pth}" "${line}\n")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${pth}")
endif()
