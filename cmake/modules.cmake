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
#
# A module's sources compile in batches (one translation unit each, the
# sources included one after the other) of at most RYXO_MODULE_UNITY files
# and RYXO_MODULE_UNITY_LINES lines: most of a small source's compile time
# went to the headers it includes, paid once per unit.  tools/unityplan
# makes the batches: a source joins one only when nothing an earlier source
# of it keeps to itself (a static or anonymous-namespace name, a type, a
# macro, a using-directive) can reach it, so that every source compiles as
# it does alone; a source that reads its own path compiles alone.  The
# macros a source leaves defined are undefined after it in its batch (a
# later source's first include of a system header does not see them).  Like the
# tests' batches, the batch files include their sources by a path relative
# to themselves (the compiler cache then serves a clone in another folder).
# The plan reads every module source and header: each is a configure
# dependency.  The abort check (tools/abortcheck) parses each batch as it
# is compiled.
set(RYXO_MODULE_UNITY 32 CACHE STRING "Module sources per compiled batch (1: each source alone)")
set(RYXO_MODULE_UNITY_LINES 2500 CACHE STRING "Lines of module sources per compiled batch")
# Sources that a program outside the modules takes from a module's archive
# by themselves stay objects of their own: in a batch they would bring the
# batch's other sources and all that those call.  ryxoclient links the
# credential cipher alone (testkit/client).
set(RYXO_MODULE_ALONE ssubs/src/zcrypt.cpp)
# Modules whose batches keep to one folder of src/ each: the stage check of
# the SQL engine (tools/layercheck --sql-stages) takes the stage of a batch's
# object from its folder, and the calling source of each call from the
# object's line table.
set(RYXO_MODULE_BY_FOLDER ssql)
function(ryxo_module_batches)
  set(args)
  set(deps)
  foreach(mod ${ARGN})
    list(APPEND args --module ${mod} ${ryxo_srcs_${mod}})
    list(APPEND deps ${ryxo_srcs_${mod}})
  endforeach()
  set(alone)
  foreach(src ${RYXO_MODULE_ALONE})
    list(APPEND alone --alone ${CMAKE_SOURCE_DIR}/${src})
  endforeach()
  foreach(mod ${RYXO_MODULE_BY_FOLDER})
    list(APPEND alone --by-folder ${mod})
  endforeach()
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  execute_process(
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/unityplan --size ${RYXO_MODULE_UNITY}
      --lines ${RYXO_MODULE_UNITY_LINES} ${alone} --root ${CMAKE_SOURCE_DIR} ${args}
    OUTPUT_VARIABLE plan RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "tools/unityplan failed (${rc}): ${err}")
  endif()
  # The plan reads the headers of the whole tree (tools/unityplan).
  file(GLOB headers ${CMAKE_SOURCE_DIR}/*/h/*.h)
  file(GLOB subdirs LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/*/src)
  foreach(d ${subdirs})
    file(GLOB_RECURSE more ${d}/*.h)
    list(APPEND headers ${more})
  endforeach()
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${deps} ${headers} ${CMAKE_SOURCE_DIR}/tools/unityplan)
  set(dir ${CMAKE_BINARY_DIR}/modbatches)
  string(REPLACE "\n" ";" lines "${plan}")
  foreach(mod ${ARGN})
    set(ryxo_units_${mod})
    set(k_${mod} 0)
  endforeach()
  foreach(line ${lines})
    if(NOT line MATCHES "^([^ ]+) (.+)$")
      continue()
    endif()
    set(mod ${CMAKE_MATCH_1})
    string(REPLACE "," ";" batch "${CMAKE_MATCH_2}")
    list(LENGTH batch n)
    if(n EQUAL 1)
      string(REGEX REPLACE ":.*" "" batch "${batch}")
      list(APPEND ryxo_units_${mod} ${batch})
      continue()
    endif()
    # Each source, then the undefinition of the macros it leaves defined.
    set(text "")
    foreach(entry ${batch})
      string(REPLACE ":" ";" parts "${entry}")
      list(POP_FRONT parts src)
      file(RELATIVE_PATH rel ${dir} ${src})
      string(APPEND text "#include \"${rel}\"\n")
      foreach(macro ${parts})
        string(APPEND text "#undef ${macro}\n")
      endforeach()
    endforeach()
    set(file ${dir}/${mod}_${k_${mod}}.cpp)
    file(CONFIGURE OUTPUT ${file} CONTENT "${text}" @ONLY)
    list(APPEND ryxo_units_${mod} ${file})
    math(EXPR k_${mod} "${k_${mod}} + 1")
  endforeach()
  foreach(mod ${ARGN})
    set(ryxo_units_${mod} ${ryxo_units_${mod}} PARENT_SCOPE)
  endforeach()
endfunction()

function(ryxo_declare_modules)
  set(libs)
  add_library(ryxo_headers INTERFACE)
  foreach(mod ${ARGN})
    if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${mod}/h)
      target_include_directories(ryxo_headers INTERFACE ${CMAKE_SOURCE_DIR}/${mod}/h)
    endif()
  endforeach()
  target_link_libraries(ryxo_headers INTERFACE ryxo_flags)
  set(with_srcs)
  foreach(mod ${ARGN})
    ryxo_glob_by_name(ryxo_srcs_${mod} ${CMAKE_SOURCE_DIR}/${mod}/src/*.cpp ${CMAKE_SOURCE_DIR}/${mod}/src/*.c)
    set(ryxo_units_${mod} ${ryxo_srcs_${mod}})
    if(ryxo_srcs_${mod})
      list(APPEND with_srcs ${mod})
    endif()
  endforeach()
  if(RYXO_MODULE_UNITY GREATER 1)
    ryxo_module_batches(${with_srcs})
  endif()
  foreach(mod ${ARGN})
    set(srcs ${ryxo_srcs_${mod}})
    if(srcs)
      # The sources in a batch are listed (not compiled) so that they show
      # as the library's sources.
      set(batched ${srcs})
      list(REMOVE_ITEM batched ${ryxo_units_${mod}})
      if(batched)
        set_source_files_properties(${batched} PROPERTIES HEADER_FILE_ONLY ON)
      endif()
      add_library(ryxo_${mod} STATIC ${ryxo_units_${mod}} ${batched})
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
