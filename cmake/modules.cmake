# The sources under the given patterns and every subdirectory of theirs,
# ordered by file name wherever they sit, so that moving a file to a
# subdirectory keeps the order of objects in a library (and of the test
# sources in their compiled batches).  File names are unique in a module.
function(ryxo_glob_by_name out)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS ${ARGN})
  set(keyed)
  foreach(f ${found})
    get_filename_component(name ${f} NAME)
    list(APPEND keyed "${name}|${f}")
  endforeach()
  list(SORT keyed)
  list(TRANSFORM keyed REPLACE "^[^|]*[|]" "")
  set(${out} ${keyed} PARENT_SCOPE)
endfunction()

# One static library per module directory: <module>/src/*.cpp with <module>/h
# as its public include directory.  Modules call each other freely (host
# support logs through the formatter, the formatter allocates from pools...).
# Programs and tests link every module library whole: the program exports
# all its global functions to loadable modules, so nothing may be dropped
# because no caller is linked yet, and a symbol defined twice (an interim
# file left beside the real code) fails the build instead of being picked
# by archive order.
#
# A module's src/ may hold subdirectories by responsibility (qv/src/core,
# qv/src/read, ...): their sources join the same library, and src/ with each
# of its subdirectories is a private include directory of that library only
# (its private headers keep their bare names), listed in the library's
# property RYXO_PRIVATE_DIRS for the module's tests.
function(ryxo_declare_modules)
  set(libs)
  add_library(ryxo_headers INTERFACE)
  foreach(mod ${ARGN})
    if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${mod}/h)
      target_include_directories(ryxo_headers INTERFACE ${CMAKE_SOURCE_DIR}/${mod}/h)
    endif()
  endforeach()
  target_link_libraries(ryxo_headers INTERFACE ryxo_flags)
  foreach(mod ${ARGN})
    ryxo_glob_by_name(srcs ${CMAKE_SOURCE_DIR}/${mod}/src/*.cpp ${CMAKE_SOURCE_DIR}/${mod}/src/*.c)
    if(srcs)
      add_library(ryxo_${mod} STATIC ${srcs})
      target_link_libraries(ryxo_${mod} PUBLIC ryxo_headers)
      target_compile_options(ryxo_${mod} PRIVATE ${RYXO_DECL_WARNINGS})
      file(GLOB entries LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/${mod}/src/*)
      set(subdirs)
      foreach(e ${entries})
        if(IS_DIRECTORY ${e})
          list(APPEND subdirs ${e})
        endif()
      endforeach()
      if(subdirs)
        set(private ${CMAKE_SOURCE_DIR}/${mod}/src ${subdirs})
        target_include_directories(ryxo_${mod} PRIVATE ${private})
        set_target_properties(ryxo_${mod} PROPERTIES RYXO_PRIVATE_DIRS "${private}")
      endif()
      list(APPEND libs ryxo_${mod})
    endif()
  endforeach()
  add_library(ryxo_all INTERFACE)
  string(REPLACE ";" "," liblist "${libs}")
  target_link_libraries(ryxo_all INTERFACE ryxo_headers "$<LINK_LIBRARY:WHOLE_ARCHIVE,${liblist}>")
  set(RYXO_MODULE_LIBS ${libs} PARENT_SCOPE)
endfunction()

# The link check of a program (tools/linkcheck): before it links, no symbol
# may be defined twice in the module libraries; after, the program must
# export every global function of them.  Failures name the symbol and files.
function(ryxo_link_check prog)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(archives)
  foreach(lib ${RYXO_MODULE_LIBS})
    list(APPEND archives $<TARGET_FILE:${lib}>)
  endforeach()
  set(check ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/linkcheck)
  add_custom_command(TARGET ${prog} PRE_LINK COMMAND ${check} ${archives} VERBATIM)
  add_custom_command(TARGET ${prog} POST_BUILD
    COMMAND ${check} --program $<TARGET_FILE:${prog}> ${archives} VERBATIM)
endfunction()
