# What `cmake --install` lays out, relative to the install prefix (the install
# root): the provider and every library it loads by name in lib/ (the
# provider's library folder), the programs in bin/, the settings file in the
# root, and a module file in p11-kit's system folder.
set(VELKA_INSTALL_LIBDIR lib)
set(VELKA_INSTALL_BINDIR bin)

# p11-kit reads module files from its system folder (and, but not as root,
# from the user's); any program that loads p11-kit's modules then sees the
# provider.
pkg_get_variable(velka_p11kit_configs p11-kit-1 p11_module_configs)
if(NOT velka_p11kit_configs)
  set(velka_p11kit_configs /usr/share/p11-kit/modules)
endif()
set(VELKA_P11KIT_MODULE_DIR "${velka_p11kit_configs}" CACHE PATH
  "p11-kit's folder of module files (empty: no module file installed)")

# velka_install_images(<target>...): images in the provider's library folder.
function(velka_install_images)
  install(TARGETS ${ARGN} LIBRARY DESTINATION ${VELKA_INSTALL_LIBDIR} RUNTIME DESTINATION ${VELKA_INSTALL_LIBDIR})
endfunction()
