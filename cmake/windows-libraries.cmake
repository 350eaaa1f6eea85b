# The two libraries as 32-bit Windows DLLs. Htone32.dll exports its five
# functions by name, undecorated (cdecl: the caller removes the arguments);
# KVZBlur.dll exports ENTRYPOINT1, undecorated although it is stdcall (the
# callee removes the arguments). The .def files pin the export tables. The
# filter does not import the component: its entry routine loads it from its
# own folder and refuses to load when it cannot.
target_sources(htone32 PRIVATE ${CMAKE_SOURCE_DIR}/platform/win32/Htone32.def)
set_target_properties(htone32 PROPERTIES OUTPUT_NAME Htone32 PREFIX "" IMPORT_PREFIX "")

target_sources(kvzblur PRIVATE ${CMAKE_SOURCE_DIR}/platform/win32/KVZBlur.def)
set_target_properties(kvzblur PROPERTIES OUTPUT_NAME KVZBlur PREFIX "" IMPORT_PREFIX "")
# The compiler marks the exported stdcall entry as ENTRYPOINT1@16 as well;
# --kill-at leaves the undecorated name only.
target_link_options(kvzblur PRIVATE -Wl,--kill-at)
