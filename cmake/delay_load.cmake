# Delay-loaded system DLLs for the Windows builds. A DLL in the exe's import
# table is loaded, with what it needs in turn, before the first line of ours
# runs; Wine takes tens of milliseconds for the network, TLS, codec, dialog,
# shell and adapter DLLs (secur32 alone about 30: it sets up every security
# package), and none of them is needed to paint the window, so each loads on
# its first call instead.
#
# For each DLL this makes, at configure time, a delay-import library from
# the toolchain's import library (same exports: nm lists them, dlltool writes
# the library) and an imported target of the same name as the system
# library, so `target_link_libraries(... crypt32)` everywhere links the
# delay form. The toolchain's own library follows it for what it defines
# statically (ws2_32's in6addr_any and the like); libdelayimp supplies the
# loader. A system DLL is always present, so a failed load is not handled.
function(ovrin_delay_load_system_dlls)
  if(NOT CMAKE_DLLTOOL OR NOT CMAKE_NM)
    message(FATAL_ERROR "delay-loaded DLLs need the toolchain's dlltool and nm")
  endif()
  set(out ${CMAKE_BINARY_DIR}/delayimp)
  file(MAKE_DIRECTORY ${out})
  foreach(name IN LISTS ARGN)
    find_library(_lib_${name} NAMES lib${name}.a REQUIRED NO_CACHE)
    execute_process(COMMAND ${CMAKE_NM} -g --defined-only ${_lib_${name}}
                    OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY ERROR_QUIET)
    # "__imp_Name" (x86_64) or "__imp__Name@8" (i686): one export each.
    string(REGEX MATCHALL "[ \t]I __imp_[^\r\n]+" imports "${symbols}")
    set(def "LIBRARY ${name}.dll\nEXPORTS\n")
    foreach(imp IN LISTS imports)
      string(REGEX REPLACE "^[ \t]I __imp_" "" export "${imp}")
      if(CMAKE_SIZEOF_VOID_P EQUAL 4)
        string(REGEX REPLACE "^_" "" export "${export}")
      endif()
      string(APPEND def "${export}\n")
    endforeach()
    file(WRITE ${out}/${name}.def "${def}")
    set(machine i386:x86-64)
    set(extra)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      set(machine i386)
      set(extra --kill-at)  # stdcall names are exported without their @N
    endif()
    execute_process(COMMAND ${CMAKE_DLLTOOL} -m ${machine} ${extra} --input-def ${out}/${name}.def
                            --dllname ${name}.dll --output-delaylib ${out}/lib${name}_delay.a
                    COMMAND_ERROR_IS_FATAL ANY)
    add_library(${name} STATIC IMPORTED GLOBAL)
    set_target_properties(${name} PROPERTIES IMPORTED_LOCATION ${out}/lib${name}_delay.a
                                             INTERFACE_LINK_LIBRARIES "${_lib_${name}};delayimp")
  endforeach()
endfunction()
