# orbimux_add_plugin(<target> sources...)
# Builds the plug-in <target>.dll: an ELF shared object with the device's module name (no
# "lib" prefix, the ".dll" suffix), linked against the SDK and liborbimux-platform.so only. Name the
# target qz<something> so that the host finds it. Only DllGetClassObject is exported (the SDK
# header marks it); everything else stays private to the module. The file goes to
# ORBIMUX_PLUGIN_OUTPUT_DIR when that variable is set.
function(orbimux_add_plugin target)
  add_library(${target} MODULE ${ARGN})
  set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ".dll"
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(ORBIMUX_PLUGIN_OUTPUT_DIR)
    set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${ORBIMUX_PLUGIN_OUTPUT_DIR})
  endif()
  target_link_libraries(${target} PRIVATE Orbimux::sdk)
endfunction()
