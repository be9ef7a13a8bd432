# orbimux_add_dll(<target> <FileName.dll> sources...)
# Builds an ELF shared object that keeps the device's module name (Tethrix.dll, qzgpx.dll):
# no "lib" prefix, the ".dll" suffix, linked against the platform layer only.
function(orbimux_add_dll target filename)
  add_library(${target} MODULE ${ARGN})
  get_filename_component(base ${filename} NAME_WE)
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${base} SUFFIX ".dll"
    LIBRARY_OUTPUT_DIRECTORY ${ORBIMUX_BIN_DIR})
  target_link_libraries(${target} PRIVATE platform)
endfunction()
